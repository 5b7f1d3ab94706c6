// The pure rules behind the menu commands and the exit roads.
#include <gtest/gtest.h>

#include <cstdlib>

#include "MenuRules.h"

namespace {

TEST(ExitRoads, DifferOnlyInBusyRestoreAndWorkerMessage)
{
    const struct {
        ExitRoad road;
        ExitRoadRules rules;
    } cases[] = {
        {ExitRoad::CloseWindow, {false, true, true}},
        {ExitRoad::FileExit, {true, false, false}},
        {ExitRoad::TrayExit, {true, false, true}},
    };
    for (const auto& c : cases) {
        const ExitRoadRules rules = RulesOf(c.road);
        EXPECT_EQ(rules.doesNothingWhileBusy, c.rules.doesNothingWhileBusy);
        EXPECT_EQ(rules.showsWindowBeforeAsking, c.rules.showsWindowBeforeAsking);
        EXPECT_EQ(rules.reportsWorkerStopFailure, c.rules.reportsWorkerStopFailure);
    }
}

// Every combination of the two settings before and after and whether this
// window started the program, against the decision table.
TEST(CertPropDecision, FollowsTheTableForEveryCombination)
{
    for (int bits = 0; bits < 32; ++bits) {
        const CertPropSettings before{(bits & 1) != 0, (bits & 2) != 0};
        const CertPropSettings after{(bits & 4) != 0, (bits & 8) != 0};
        const bool started = (bits & 16) != 0;
        const bool removalChanged = before.remove != after.remove;
        CertPropAction expected{false, false};
        if (!before.install && after.install)            // off -> on
            expected = {removalChanged && started, true};
        else if (before.install && after.install && removalChanged)  // on -> on
            expected = {started, true};
        else if (before.install && !after.install)       // on -> off
            expected = {started, false};
        else if (!before.install && !after.install && removalChanged)  // off -> off
            expected = {started, false};
        EXPECT_EQ(DecideCertProp(before, after, started), expected)
            << "install " << before.install << "->" << after.install << ", remove "
            << before.remove << "->" << after.remove << ", started " << started;
    }
}

TEST(CertPropDecision, NamedRowsOfTheTable)
{
    // Turning removal off while installing: a started program is told
    // to stop, then started again with "NREMOVE".
    EXPECT_EQ(DecideCertProp({true, true}, {true, false}, true), (CertPropAction{true, true}));
    EXPECT_EQ(CertPropArguments(false), std::vector<std::string>{"NREMOVE"});
    EXPECT_TRUE(CertPropArguments(true).empty());
    // Turning installing off only signals, and only a program this window started.
    EXPECT_EQ(DecideCertProp({true, true}, {false, true}, true), (CertPropAction{true, false}));
    EXPECT_EQ(DecideCertProp({true, true}, {false, true}, false), (CertPropAction{false, false}));
    // OK without a change starts and signals nothing.
    EXPECT_EQ(DecideCertProp({true, false}, {true, false}, true), (CertPropAction{false, false}));
}

TEST(HelpFile, PortugueseExactlyGetsTheBrazilianFile)
{
    const struct {
        const char* language;
        const char* file;
    } cases[] = {
        {"Portuguese", "Tovrik(BR).chm"}, {"English", "Tovrik(EN).chm"},
        {"", "Tovrik(EN).chm"},           {"portuguese", "Tovrik(EN).chm"},
        {"Spanish", "Tovrik(EN).chm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HelpFileName(c.language), c.file) << c.language;
}

TEST(SaveDetails, TabsFollowTheLabelLengthInCharacters)
{
    const struct {
        wxString label;
        const char* tabs;
    } cases[] = {
        {"Slot", "\t\t\t"},
        {"12345678", "\t\t\t"},
        {"123456789", "\t\t"},
        {"123456789012345", "\t\t"},
        {"1234567890123456", "\t"},
        {"Token Model", "\t\t"},
        {"Token Hardware Version", "\t"},
        // Eight characters, ten bytes in UTF-8: characters count.
        {wxString::FromUTF8("N\xC2\xBA S\xC3\xA9rie"), "\t\t\t"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetailsTabs(c.label.length()), c.tabs) << c.label;
}

TEST(SaveDetails, FileIsTheHeaderThenOneCrLfLinePerRow)
{
    const std::string rule(56, '=');
    const std::string header = rule + "\r\n" + "Tovrik Log created at Thu Jan  1 00:00:00 1970\r\n" +
                               rule + "\r\n\r\n";
    const std::vector<std::pair<wxString, wxString>> rows = {
        {"Slot", "Reader A"},
        {"Token Model", "Vexo5-64"},
        {"Token Hardware Version", "1.0"},
        {wxString::FromUTF8("Vers\xC3\xA3o"), wxString::FromUTF8("\xC3\xA9")},
    };
    EXPECT_EQ(FormatDetails(rows, "Thu Jan  1 00:00:00 1970"),
              header + "Slot\t\t\tReader A\r\n" + "Token Model\t\tVexo5-64\r\n" +
                  "Token Hardware Version\t1.0\r\n" + "Vers\xC3\xA3o\t\t\t\xC3\xA9\r\n");
    // No rows: the header alone, nothing after its empty line; no byte-order mark.
    EXPECT_EQ(FormatDetails({}, "x"), rule + "\r\nTovrik Log created at x\r\n" + rule + "\r\n\r\n");
}

TEST(SaveDetails, CreationTimeIsTheCtimeTextWithoutItsLineEnd)
{
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(CtimeText(0), "Thu Jan  1 00:00:00 1970");
    EXPECT_EQ(CtimeText(1700000000), "Tue Nov 14 22:13:20 2023");
}

}  // namespace
