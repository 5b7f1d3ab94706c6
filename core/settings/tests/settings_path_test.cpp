// What stands at the settings file's path: anything but a regular file is
// refused and left as it is, a kept file ends up 0600, and damage reaches the
// user only as the utility's own notice, never as a toolkit message.
#include "TovrikSettings.h"

#include "SettingsTestSupport.h"

#include <sys/stat.h>

#include <wx/log.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace tovrik::test {
namespace {

// Records what would have reached the user through the toolkit's log.
class RecordingLog : public wxLog {
public:
    std::vector<wxString> messages;

protected:
    // Keeps the text and shows nothing. The test only asks whether any text arrived, so the level
    // is dropped.
    void DoLogTextAtLevel(wxLogLevel, const wxString& text) override { messages.push_back(text); }
};

mode_t ModeOf(const fs::path& path)
{
    // lstat reports on the link itself, not on what it points to. If the call fails, the zeroed
    // struct makes the function return 0 after the failure is recorded.
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no fixed order, so they are sorted before being compared
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
}

using SettingsPath = SettingsFolderTest;

TEST_F(SettingsPath, DamageTable)
{
    // Kept means the file is read and saved again; Tampered means it is reported and removed;
    // MemoryOnly means the path is refused, the store runs on defaults and saving returns false.
    enum class Road { Kept, Tampered, MemoryOnly };
    struct Case {
        const char* what;
        std::function<void()> make;   // runs on a folder that holds a valid file with label "Saved"
        Road road;
    };
    const fs::path elsewhere = root / "elsewhere.cfg";
    // The valid file has to go first, since a fifo, folder or link cannot be created under a name
    // in use. The inner function is captured by copy because the parameter refers to a temporary
    // that is gone when the row runs.
    auto replaceWith = [&](const std::function<void()>& make) {
        return [&, make] {
            fs::remove(File());
            make();
        };
    };
    // The damaged rows mostly add to the valid bytes. The repeated key differs in case but has the
    // same value, so a repeat counts as damage even when it changes nothing. Cutting at 200 bytes
    // loses the Hash entry, which stands last.
    const Case cases[] = {
        {"0666 file", [&] { chmod(File().c_str(), 0666); }, Road::Kept},
        {"0644 file", [&] { chmod(File().c_str(), 0644); }, Road::Kept},
        {"comments and blank lines", [&] { WriteBytes("; mine\n\n# also mine\n" + ReadBytes()); }, Road::Kept},
        {"line without '='", [&] { WriteBytes(ReadBytes() + "no equals sign here\n"); }, Road::Tampered},
        {"entry without a key", [&] { WriteBytes(ReadBytes() + "=value\n"); }, Road::Tampered},
        {"group header", [&] { WriteBytes(ReadBytes() + "[Other]\n"); }, Road::Tampered},
        {"key twice", [&] { WriteBytes(ReadBytes() + "tokenlabel=Saved\n"); }, Road::Tampered},
        {"junk only", [&] { WriteBytes("\x01\xff\xfe garbage\n=\n[[[\n"); }, Road::Tampered},
        {"cut short", [&] { WriteBytes(ReadBytes().substr(0, 200)); }, Road::Tampered},
        {"fifo", replaceWith([&] { ASSERT_EQ(mkfifo(File().c_str(), 0600), 0); }), Road::MemoryOnly},
        {"folder", replaceWith([&] { fs::create_directory(File()); }), Road::MemoryOnly},
        {"link to a valid file", [&] {
             // The link's target is a sound file, so its content gives no reason for a refusal;
             // the link itself has to be the reason.
             fs::rename(File(), elsewhere);
             fs::create_symlink(elsewhere, File());
         }, Road::MemoryOnly},
        {"dangling link", replaceWith([&] { fs::create_symlink(root / "nowhere", File()); }), Road::MemoryOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        // This file lies outside the folder, so remove_all does not reach it, and a leftover would
        // make a later row look linked.
        fs::remove(elsewhere);
        {
            auto store = std::make_unique<TovrikSettings>(wxString::FromUTF8(folder.string()),
                                                          wxString::FromUTF8(FakeExecutable));
            store->SetTokenLabel("Saved");
            store->SaveWithHash();
        }
        // Widened here so that the 0700 expected below can only come from the second opening.
        chmod(folder.c_str(), 0755);
        c.make();
        const auto type = fs::symlink_status(File()).type();
        const bool linked = fs::exists(elsewhere);
        // Bytes are read only for the link row; reading a fifo could block and wait for a writer.
        const std::string linkedBytes = linked ? ReadBytes() : "";

        auto* log = new RecordingLog;
        // The recorder is active before the store is built, so messages from loading are caught as
        // well.
        wxLog* previous = wxLog::SetActiveTarget(log);
        auto store = std::make_unique<TovrikSettings>(wxString::FromUTF8(folder.string()),
                                                      wxString::FromUTF8(FakeExecutable));
        if (!store->IsTampered()) {   // the utility saves only a store it goes on with
            store->SetIsAskOnExit(false);
            EXPECT_EQ(store->SaveWithHash(), c.road == Road::Kept);
        }
        // Flushed while the recorder is still the active target, so that pending messages land in
        // it; the previous target returns before the recorder is deleted.
        wxLog::FlushActive();
        wxLog::SetActiveTarget(previous);
        // The streamed part is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(log->messages.empty()) << log->messages.front();
        delete log;

        EXPECT_EQ(ModeOf(folder), 0700u);
        EXPECT_EQ(store->IsTampered(), c.road == Road::Tampered);
        switch (c.road) {
        case Road::Kept:
            EXPECT_EQ(store->GetTokenLabel(), "Saved");
            EXPECT_EQ(ModeOf(File()), 0600u);
            EXPECT_EQ(ValueOf(ReadEntries(), "IsAskOnExit"), "0") << "saved in place";
            // A single name also shows that saving leaves no temporary file behind.
            EXPECT_EQ(Names(folder), std::vector<std::string>{"Tovrik_BR.CFG"});
            break;
        case Road::Tampered:
            // The file is gone; the utility tells the user and ends.
            EXPECT_TRUE(Names(folder).empty());
            break;
        case Road::MemoryOnly:
            EXPECT_TRUE(store->GetFilePath().empty());
            // For the link row the target holds "Saved", so the default label shows that nothing
            // was read through the link.
            EXPECT_EQ(store->GetTokenLabel(), "TVL Card OS 5") << "the defaults, in memory";
            EXPECT_FALSE(store->GetIsAskOnExit());
            EXPECT_EQ(fs::symlink_status(File()).type(), type) << "left as it was";
            EXPECT_EQ(Names(folder), std::vector<std::string>{"Tovrik_BR.CFG"}) << "no stray files";
            if (fs::is_directory(File())) {
                // Saving must not drop a new file inside a folder that stands at the file's path.
                EXPECT_TRUE(fs::is_empty(File()));
            }
            if (linked) {
                EXPECT_EQ(ReadBytes(), linkedBytes) << "the linked file is not written";
            }
            break;
        }
    }
}

}  // namespace
}  // namespace tovrik::test
