// The provider's file log as the registry switches it, read back from the
// file, with the provider loaded in a child process for each setting.
#include <algorithm>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "KspRouter.h"
#include "u16.h"

using namespace router;

namespace {

// Unlike the load tests, the fixture leaves the log switch alone: each test writes the registry
// values itself before the provider is loaded.
class LogTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        AddReaders({{"Reader A", true}});
    }

    // Loads the provider, opens and frees a provider, and tells whether the
    // debug output saw the entries' lines.
    void LoadAndUse() {
        // These expectations hold for any log setting. The switch table also calls this with the
        // file log off, so the debug output has to receive the entries' lines whether or not a
        // file is written.
        RunInChild([] {
            auto provider = Provider::Load();
            ASSERT_TRUE(provider);
            const auto &t = provider->Table();
            NCRYPT_PROV_HANDLE h = 0;
            EXPECT_EQ(OpenProvider(t, h), 0);
            EXPECT_EQ(t.FreeProvider(h), 0);
            const auto lines = CapturedDebugLines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), "Vexo5KSPFreeProvider - Exit: 0x00000000"), lines.end());
        });
    }

    int BannerCount() {
        const auto lines = ReadLogFile();
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test. What follows the dash differs from load to load and is not checked.
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
            return l.rfind(std::string(66, '*') + " LOG START - ", 0) == 0;
        }));
    }
};

} // namespace

// Together the cases pin down the switch: KSPLOG must be a string of at most 15 characters other
// than "00000000", and KSPDIR must be present. A case that expects no file still expects the
// provider to work.
TEST_F(LogTest, SwitchTable) {
    struct Case {
        const char *label;
        // Gets the full path of the log file. Despite its name, KSPDIR holds that path and not a
        // folder.
        std::function<void(const std::string &file)> setting;
        bool fileWritten;
    };
    const Case cases[] = {
        {"KSPLOG missing", [](const std::string &f) { SetRegString(kSdkKey, u"KSPDIR", u16::FromUtf8(f)); }, false},
        {"00000000", [](const std::string &f) {
             // Eight zeros switch the log off, yet the single "0" two cases further on leaves it
             // on: the value is compared as text, not as a number.
             SetRegString(kSdkKey, u"KSPLOG", u"00000000"); SetRegString(kSdkKey, u"KSPDIR", u16::FromUtf8(f)); }, false},
        {"00000001", [](const std::string &f) {
             SetRegString(kSdkKey, u"KSPLOG", u"00000001"); SetRegString(kSdkKey, u"KSPDIR", u16::FromUtf8(f)); }, true},
        {"0", [](const std::string &f) {
             SetRegString(kSdkKey, u"KSPLOG", u"0"); SetRegString(kSdkKey, u"KSPDIR", u16::FromUtf8(f)); }, true},
        {"15 characters", [](const std::string &f) {
             // The longest value that still counts: 15 characters and the terminating zero make 16
             // UTF-16 units. One character more, in the next case, and the log stays off.
             SetRegString(kSdkKey, u"KSPLOG", u"x23456789012345"); SetRegString(kSdkKey, u"KSPDIR", u16::FromUtf8(f)); }, true},
        {"16 characters", [](const std::string &f) {
             SetRegString(kSdkKey, u"KSPLOG", u"x234567890123456"); SetRegString(kSdkKey, u"KSPDIR", u16::FromUtf8(f)); }, false},
        {"REG_DWORD", [](const std::string &f) {
             // The number 1 does not switch the log on, because only a string value is accepted.
             SetRegDword(kSdkKey, u"KSPLOG", 1); SetRegString(kSdkKey, u"KSPDIR", u16::FromUtf8(f)); }, false},
        {"KSPDIR missing", [](const std::string &) { SetRegString(kSdkKey, u"KSPLOG", u"00000001"); }, false},
        // Name lookups ignore letter case, as the platform's registry does.
        {"other letter case", [](const std::string &f) {
             // KSPLOG goes in under a differently spelled key and name, KSPDIR under the usual
             // key. The log comes on only if both spellings lead to the same key.
             SetRegString(u"software\\TARVELLO LTD.\\vexo5 sdk", u"ksplog", u"1");
             SetRegString(kSdkKey, u"KspDir", u16::FromUtf8(f)); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Registry values and the log file outlive a case. Without this reset "KSPDIR missing"
        // would still find the path set by the case before it and write a file.
        DeleteRegValue(kSdkKey, u"KSPLOG");
        DeleteRegValue(kSdkKey, u"KSPDIR");
        std::remove(LogFilePath().c_str());
        c.setting(LogFilePath());
        LoadAndUse();
        const auto lines = ReadLogFile();
        EXPECT_EQ(!lines.empty(), c.fileWritten);
        if (c.fileWritten) {
            EXPECT_EQ(BannerCount(), 1);
            EXPECT_NE(std::find(lines.begin(), lines.end(), "Vexo5KSPFreeProvider - Exit: 0x00000000"), lines.end());
        }
    }
}

// The test has no check of its own on the file. What counts are the expectations in LoadAndUse:
// the calls still succeed and the debug output still gets its lines.
TEST_F(LogTest, UnwritableFileLosesLinesOnly) {
    SetRegString(kSdkKey, u"KSPLOG", u"00000001");
    // A folder where the file should be: it cannot be opened for appending.
    mkdir(LogFilePath().c_str(), 0700);
    SetRegString(kSdkKey, u"KSPDIR", u16::FromUtf8(LogFilePath()));
    LoadAndUse();
}

// The file is not removed between the two loads, so a count of 2 shows both that a load writes one
// banner and that the second load appends instead of starting the file anew.
TEST_F(LogTest, OneBannerPerLoad) {
    EnableFileLog();
    LoadAndUse();
    LoadAndUse();
    EXPECT_EQ(BannerCount(), 2);
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
    EnableFileLog();
    RunInChild([&] {
        auto provider = Provider::Load();
        ASSERT_TRUE(provider);
        const auto &t = provider->Table();
        // Comes after the load, so the banner and the start-up lines are gone before the count. It
        // relies on the log opening the file by its path again for later lines; a handle kept open
        // would go on writing to the removed file.
        std::remove(LogFilePath().c_str()); // keep only the lines of the threads
        // Each FreeBuffer writes five lines through the entry log.
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                for (int k = 0; k < 100; ++k)
                    t.FreeBuffer(nullptr);
            });
        // The threads use the provider's table, so they must end before the provider goes out of
        // scope. Destroying a thread that was not joined would also end the process.
        for (auto &th : threads)
            th.join();
    });
    const auto lines = ReadLogFile();
    const std::string framing(66, '=');
    // Whole lines from different threads may mix in any order, so only the text of a line is
    // checked, not its place. A line torn or merged by another thread matches none of these.
    const std::set<std::string> allowed{framing, "Vexo5KSPFreeBuffer - Entry", "pvInput: 0x00000000",
                                        "Vexo5KSPFreeBuffer - Exit: 0x00000000", ""};
    int meaningful = 0;
    for (const auto &l : lines) {
        EXPECT_EQ(allowed.count(l), 1u) << "damaged line: " << l;
        meaningful += l.empty() ? 0 : 1;
    }
    // 8 threads times 100 calls times 5 lines. The set above finds damaged lines but not lost
    // ones; this count does.
    EXPECT_EQ(meaningful, 4000);
}
