// A normal build: the trace log stays silent, and where it would write is
// decided by the settings-folder rules.
#include "TraceFolderFixture.h"
#include "TraceLog.h"

#include <gtest/gtest.h>

namespace {

using TraceSwitchedOff = TraceFolder;

TEST_F(TraceSwitchedOff, NoWriteCreatesTheFile)
{
    traceLog.Write("TovrikCryptoki::Initialize() - ENTER", true);
    traceLog.WriteEntry("text", "value", true);
    traceLog.WriteString("\tC_Initialize ERROR: ", "CKR_GENERAL_ERROR", true);
    traceLog.WriteNumber("\tNSH1 Flag = ", 1, "%d", true);
    // All four kinds of write have run by now, so one that ignored the switch would have left the
    // file in the fixture's fresh folder.
    EXPECT_FALSE(LogExists());
}

struct FolderCase {
    const char* what;
    // std::nullopt removes the variable while "" sets it to an empty value; the second row depends
    // on that difference.
    std::optional<std::string> configDir;
    std::optional<std::string> xdgConfigHome;
    std::optional<std::string> home;
    std::string expected;
};

TEST(TraceFilePath, FollowsTheSettingsFolderRules)
{
    // The override's folder holds the file directly, while the XDG and home folders get a tovrik
    // subfolder: /srv/cfg/tovriktestlog.txt against /xdg/tovrik/tovriktestlog.txt.
    const FolderCase cases[] = {
        {"override wins", "/srv/cfg", "/xdg", "/home/u", "/srv/cfg/tovriktestlog.txt"},
        {"empty override is ignored", "", "/xdg", "/home/u", "/xdg/tovrik/tovriktestlog.txt"},
        {"XDG config home", std::nullopt, "/xdg", "/home/u", "/xdg/tovrik/tovriktestlog.txt"},
        {"relative XDG value is ignored", std::nullopt, "rel/cfg", "/home/u",
         "/home/u/.config/tovrik/tovriktestlog.txt"},
        {"home fallback", std::nullopt, std::nullopt, "/home/u",
         "/home/u/.config/tovrik/tovriktestlog.txt"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each pass sets or removes all three variables, so the machine's own values cannot decide
        // a row.
        ScopedEnvironment configDir("TOVRIK_CONFIG_DIR", c.configDir);
        ScopedEnvironment xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
        ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(TraceLog::FilePath(), c.expected);
    }
}

}  // namespace
