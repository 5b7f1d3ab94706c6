// The label check, the PIN page checks and save mapping, and the folder a
// log file dialog opens in.
#include <gtest/gtest.h>

#include "SettingsRules.h"

namespace {

TEST(TokenLabelRule, Cases)
{
    struct Case {
        const char* labelUtf8;
        bool defaultTicked;
        bool ok;
        const char* message;
        const char* fieldAfter;   // what the field shows afterwards
        bool selectAll;
    };
    // With the box unticked, the euro sign and the control character are refused and the whole
    // text is selected for retyping. Spaces at the end are cut, with one sentence for a single
    // space and another for several. A label of spaces alone counts as invalid rather than as
    // badly ended, and leaves the field empty. A leading space is accepted, and so are the Latin-1
    // letters in the last row.
    const Case cases[] = {
        {"", true, true, "", "", false},   // the field is not looked at
        {"ab\xE2\x82\xAC", true, true, "", "ab\xE2\x82\xAC", false},
        {"", false, false, "Invalid token label.", "", false},
        {"ab\xE2\x82\xAC", false, false, "Invalid token label.", "ab\xE2\x82\xAC", true},
        {"ab\x01", false, false, "Invalid token label.", "ab\x01", true},
        {"abc ", false, false, "Token label should not end with a white-space.", "abc", false},
        {"abc   ", false, false, "Token label should not end with white-spaces.", "abc", false},
        {"   ", false, false, "Invalid token label.", "", false},
        {" abc", false, true, "", " abc", false},
        {"Caf\xC3\xA9 \xC3\xBF", false, true, "", "Caf\xC3\xA9 \xC3\xBF", false},
    };
    for (const Case& c : cases) {
        const wxString label = wxString::FromUTF8(c.labelUtf8);
        SCOPED_TRACE(c.labelUtf8);
        const TokenLabelCheck check = CheckTokenLabel(label, c.defaultTicked);
        EXPECT_EQ(check.ok, c.ok);
        EXPECT_EQ(check.message, c.message);
        // The text is checked on failure too: "abc " is refused, but the result already holds the
        // trimmed "abc" for the field.
        EXPECT_EQ(check.text, wxString::FromUTF8(c.fieldAfter));
        EXPECT_EQ(check.selectAll, c.selectAll);
    }
}

// Starts from the struct's own defaults with a value that passes the check, so each case has to
// change only what it is about.
PINPageValues Page(int type)
{
    PINPageValues values;
    values.type = type;
    values.defaultValue = "1234";
    return values;
}

TEST(PINPageRule, FaultsAndTheirSentencesOnBothPages)
{
    struct Case {
        PINPageValues values;
        const char* soMessage;
        const char* userMessage;
    };
    PINPageValues empty = Page(kPINTypeDefault);
    empty.defaultValue = "";
    PINPageValues euro = Page(kPINTypeDefault);
    // Four characters long, so the length rule is met and only the euro sign can cause the fault.
    euro.defaultValue = wxString::FromUTF8("ab\xE2\x82\xAC" "d");
    PINPageValues shortValue = Page(kPINTypeDefault);
    // Three characters, one short of the minimum of 4.
    shortValue.defaultValue = "abc";
    PINPageValues crossed = Page(kPINTypeManual);
    crossed.minLength = 8;
    crossed.maxLength = 4;
    PINPageValues equal = Page(kPINTypeManual);
    // Equal limits are allowed: the fault needs a minimum above the maximum, such as the 8 and 4
    // before.
    equal.minLength = equal.maxLength = 6;
    PINPageValues noClass = Page(kPINTypeRandom);
    noClass.classes = {false, false, false, false};
    PINPageValues lowerOnly = Page(kPINTypeRandom);
    // One class is enough to pass. The third flag is lowercase.
    lowerOnly.classes = {false, false, true, false};
    PINPageValues crossedButDefault = crossed;   // lengths only matter under manual input
    crossedButDefault.type = kPINTypeDefault;

    const Case cases[] = {
        {empty, "Please check SO PIN Value. It must be at least 4 characters long.",
         "Please check User PIN Value. It must be at least 4 characters long."},
        {euro, "Please input a valid SO PIN value.", "Please input a valid User PIN value."},
        {shortValue, "Please check SO PIN Value. It must be at least 4 characters long.",
         "Please check User PIN Value. It must be at least 4 characters long."},
        {crossed,
         "Please check SO PIN Attributes. Minimum length must not be greater than the maximum "
         "length.",
         "Please check User PIN Attributes. Minimum length must not be greater than the maximum "
         "length."},
        {equal, "", ""},
        {noClass, "Please check at least one option under Randomization Settings.",
         "Please check at least one option under Randomization Settings."},
        {lowerOnly, "", ""},
        {crossedButDefault, "", ""},
    };
    for (const Case& c : cases) {
        const PINPageFault fault = CheckPINPage(c.values);
        // The second argument picks the wording, 0 for the SO PIN and 1 for the user PIN, the same
        // numbers the PIN page is built with. The fault itself does not depend on the page.
        EXPECT_EQ(PINPageFaultText(fault, 0), c.soMessage);
        EXPECT_EQ(PINPageFaultText(fault, 1), c.userMessage);
        // No fault and an empty sentence must go together, so a fault without a text of its own
        // would be caught here.
        EXPECT_EQ(fault == PINPageFault::None, std::string(c.soMessage).empty());
    }
}

TEST(PINPageRule, StoredValuesReplaceWhatBelongsToOtherTypes)
{
    // Apart from the lowercase tick, what is set here differs from the value that replaces it
    // under another type, so a field that was wrongly kept or wrongly reset shows up.
    PINPageValues shown;
    shown.defaultValue = "97531";
    shown.errorLimit = 3;
    shown.minLength = 5;
    shown.maxLength = 7;
    shown.randomLength = 6;
    shown.classes = {false, false, true, false};

    struct Expected {
        int type;
        const char* defaultValue;
        int minLength, maxLength, randomLength;
        bool numbers, uppercase, lowercase, symbols;
    };
    // Each type keeps only the fields it uses: default its value, manual input the two lengths,
    // random the length and the classes. The rest goes back to fixed values, namely lengths of 4
    // and 8, a random length of 8 and all four classes on. Under manual input, for example, 5 and
    // 7 stay while the random length of 6 becomes 8.
    const Expected rows[] = {
        {kPINTypeDefault, "97531", 4, 8, 8, true, true, true, true},
        {kPINTypeManual, "40718293", 5, 7, 8, true, true, true, true},
        {kPINTypeRandom, "40718293", 4, 8, 6, false, false, true, false},
    };
    for (const Expected& e : rows) {
        shown.type = e.type;
        const PINPageValues stored = PINPageValuesToStore(shown);
        SCOPED_TRACE(e.type);
        EXPECT_EQ(stored.type, e.type);
        EXPECT_EQ(stored.defaultValue, e.defaultValue);
        // The error limit applies to all three types, so it is stored as shown in every row.
        EXPECT_EQ(stored.errorLimit, 3);
        EXPECT_EQ(stored.minLength, e.minLength);
        EXPECT_EQ(stored.maxLength, e.maxLength);
        EXPECT_EQ(stored.randomLength, e.randomLength);
        EXPECT_EQ(stored.classes.numbers, e.numbers);
        EXPECT_EQ(stored.classes.uppercase, e.uppercase);
        EXPECT_EQ(stored.classes.lowercase, e.lowercase);
        EXPECT_EQ(stored.classes.symbols, e.symbols);
    }
}

TEST(LogFolderRule, TheFolderOfTheSavedLocation)
{
    // The folder is what stands before the last slash, without the slash itself. For a file
    // directly in the root that would leave nothing, so "/" is returned instead. A bare file name
    // and an empty location both give an empty folder.
    EXPECT_EQ(LogFolderOf("/opt/tovrik/Middleware/Logs/CSP_x86.LOG"), "/opt/tovrik/Middleware/Logs");
    EXPECT_EQ(LogFolderOf("/CSP_x86.LOG"), "/");
    EXPECT_EQ(LogFolderOf("CSP_x86.LOG"), "");
    EXPECT_EQ(LogFolderOf(""), "");
}

}  // namespace
