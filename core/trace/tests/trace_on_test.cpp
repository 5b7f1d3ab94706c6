// A build with the trace switch on: the exact bytes of each kind of line, the
// file's privacy, and whole lines under concurrent writers.
#include "TraceFolderFixture.h"
#include "TraceLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TraceSwitchedOn = TraceFolder;

TEST_F(TraceSwitchedOn, WritesTabSeparatedLines)
{
    traceLog.Write("TovrikCryptoki::LogIn() - ENTER", true);
    traceLog.WriteNumber("\tNSH1 Flag = ", 1, "%d", true);
    traceLog.WriteNumber("\tUser Type = ", 10, "%08X", true);
    // 32-bit values above INT_MAX reach WriteNumber as negative ints.
    traceLog.WriteNumber("\tUser Type = ", static_cast<int>(0x80000001u), "%08X", true);
    traceLog.WriteString("\tC_TVL_Login ERROR: ", wxString::FromUTF8("TVL_\xC3\xA9"), true);
    traceLog.WriteEntry("no", "line end", false);
    traceLog.WriteEntry("", "", true);

    EXPECT_EQ(ReadLog(),
              "TovrikCryptoki::LogIn() - ENTER\t \n"
              "\tNSH1 Flag = \t1\n"
              "\tUser Type = \t0000000A\n"
              "\tUser Type = \t80000001\n"
              "\tC_TVL_Login ERROR: \tTVL_\xC3\xA9\n"
              "no\tline end\t\n");
}

TEST_F(TraceSwitchedOn, FileIsPrivateToTheUser)
{
    traceLog.Write("line", true);
    ASSERT_TRUE(LogExists());
    struct stat info {};
    ASSERT_EQ(stat(LogPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TraceSwitchedOn, WritesNothingThroughLinksOrIntoMissingFolders)
{
    const std::string elsewhere = folder + "/elsewhere";
    fs::create_directory(elsewhere);

    {   // The settings folder itself is a link, named with or without a
        // trailing slash (which would make a plain lstat follow it).
        const std::string linkedFolder = folder + "/linked";
        fs::create_directory_symlink(elsewhere, linkedFolder);
        for (const std::string& named : {linkedFolder, linkedFolder + "/"}) {
            SCOPED_TRACE(named);
            ScopedEnvironment configDir("TOVRIK_CONFIG_DIR", named);
            traceLog.Write("through a folder link", true);
            EXPECT_FALSE(fs::exists(elsewhere + "/tovriktestlog.txt"));
        }
    }
    {   // The log file is a link to another file.
        const std::string target = elsewhere + "/target.txt";
        std::ofstream(target) << "";
        fs::create_symlink(target, LogPath());
        traceLog.Write("through a file link", true);
        EXPECT_EQ(fs::file_size(target), 0u);
        fs::remove(LogPath());
    }
    {   // The trace log never creates the settings folder.
        const std::string missing = folder + "/missing";
        ScopedEnvironment configDir("TOVRIK_CONFIG_DIR", missing);
        traceLog.Write("into nothing", true);
        EXPECT_FALSE(fs::exists(missing));
    }
}

TEST_F(TraceSwitchedOn, ConcurrentWritersNeverMixLines)
{
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 100;
    const std::string value(300, 'v');

    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&value, t] {
            const std::string text = "writer " + std::to_string(t);
            for (int i = 0; i < kLinesEach; ++i)
                traceLog.WriteEntry(text.c_str(), value.c_str(), true);
        });
    for (std::thread& writer : writers)
        writer.join();

    std::istringstream lines(ReadLog());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_EQ(line.rfind("writer ", 0), 0u) << line.substr(0, 40);
        ASSERT_EQ(line.substr(line.find('\t') + 1), value);
    }
    EXPECT_EQ(count, kThreads * kLinesEach);
}

}  // namespace
