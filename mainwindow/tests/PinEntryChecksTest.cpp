// What the PIN dialogs object to before anything reaches the token, and the
// small decisions of the login and initialization flows.
#include <gtest/gtest.h>

#include "PinEntryChecks.h"
#include "TextConversion.h"
#include "TokenFlowRules.h"

namespace {

// One character but three bytes in UTF-8. The rows that use it hold four characters in all, which
// meets their minimum of 4, so the expected objection is to the character and not to the length.
const wxString kEuro = wxString::FromUTF8("\xE2\x82\xAC");

// One row: the six arguments of CheckChangePINEntry, then the five fields expected back. Rows are
// filled by position, so a new or moved field means editing every row.
struct ChangeCase {
    const char* what;
    // When false, whatever stands in current is ignored: the row "prompt form, new empty" passes
    // "1234" there and still gets step 3, not 1 or 2.
    bool currentShown;
    // As in PKCS#11, 0 is the SO and 1 the user; here it selects the wording "SO PIN" or "User
    // PIN".
    int userType;
    wxString current, newPIN, verify;
    int minLength;
    // Position of the failed check in the order of checking; 0 means no objection and goes with an
    // empty message and PinField::None.
    int step;
    wxString message;
    PinField focus;
    // Expected only with step 4, an unacceptable character in the new PIN.
    bool selectAll;
    // Expected only with step 7, a verification that differs; an empty one (step 6) has nothing to
    // clear.
    bool clearVerify;
};

// Rows with two faults fix the order of the checks. A new PIN equal to the current one with an
// empty verification gives 2, not 6, and the euro sign with the verification "x" gives 4, not 7.
TEST(ChangePINEntry, FirstObjectionWins)
{
    const ChangeCase cases[] = {
        {"empty current", true, 1, "", "1234", "1234", 4, 1, "Please input current User PIN.",
         PinField::Current, false, false},
        {"same as current, before verify", true, 1, "1234", "1234", "", 4, 2,
         "Please input a new User PIN.", PinField::New, false, false},
        {"current given, new empty", true, 1, "1234", "", "", 4, 3, "Please input new User PIN.",
         PinField::New, false, false},
        {"prompt form ignores current", false, 1, "", "5678", "5678", 4, 0, "", PinField::None,
         false, false},
        {"prompt form, new empty", false, 1, "1234", "", "", 4, 3, "Please input new User PIN.",
         PinField::New, false, false},
        {"tab", false, 1, "", "12\t34", "12\t34", 4, 4, "Please input a valid User PIN value.",
         PinField::New, true, false},
        {"line feed", false, 1, "", "12\n34", "12\n34", 4, 4,
         "Please input a valid User PIN value.", PinField::New, true, false},
        {"euro sign", false, 1, "", "12" + kEuro + "4", "x", 4, 4,
         "Please input a valid User PIN value.", PinField::New, true, false},
        {"one short of the minimum", false, 1, "", "123", "123", 4, 5,
         "User PIN must be at least 4 characters long.", PinField::New, false, false},
        {"exactly the minimum", false, 1, "", "1234", "1234", 4, 0, "", PinField::None, false,
         false},
        {"minimum 0 takes any PIN", false, 1, "", "1", "1", 0, 0, "", PinField::None, false,
         false},
        {"verify empty", false, 1, "", "abcd", "", 4, 6, "Please verify new User PIN.",
         PinField::Verify, false, false},
        {"verify differs in case only", false, 1, "", "abcd", "ABCD", 4, 7,
         "Failed to verify new User PIN.", PinField::Verify, false, true},
        {"SO wording", true, 0, "", "1234", "1234", 4, 1, "Please input current SO PIN.",
         PinField::Current, false, false},
        {"SO minimum", true, 0, "9999", "12", "12", 6, 5,
         "SO PIN must be at least 6 characters long.", PinField::New, false, false},
        {"SO verify", true, 0, "9999", "123456", "123457", 6, 7, "Failed to verify new SO PIN.",
         PinField::Verify, false, true},
    };
    for (const ChangeCase& c : cases) {
        // The expectations below are shared by all rows, so this trace is what names the failing
        // row.
        SCOPED_TRACE(c.what);
        const ChangePINObjection got =
            CheckChangePINEntry(c.currentShown, c.userType, c.current, c.newPIN, c.verify,
                                c.minLength);
        EXPECT_EQ(got.step, c.step);
        EXPECT_EQ(got.message, c.message);
        EXPECT_EQ(got.focus, c.focus);
        EXPECT_EQ(got.selectAllNew, c.selectAll);
        EXPECT_EQ(got.clearVerify, c.clearVerify);
    }
}

// Steps are numbered differently from the change dialog: 1 empty, 2 bad character, 3 too short, 4
// verification empty, 5 verification differs. The SO PIN is looked at only when the User PIN
// raises no objection or was not typed.
TEST(InitializePINs, UserPINFirstThenSOPIN)
{
    struct Case {
        const char* what;
        // Each is given as typed flag, PIN, verification, minimum length.
        TypedPIN user, so;
        int userType;
        int step;
        wxString message;
        bool selectAll;
    };
    // Both good PINs are exactly as long as their minimum, 4 and 8, so they also cover that edge.
    const TypedPIN goodUser{true, "1234", "1234", 4};
    const TypedPIN goodSO{true, "87654321", "87654321", 8};
    const TypedPIN notTyped{};
    const Case cases[] = {
        {"empty PIN and verification", {true, "", "", 4}, notTyped, 1, 1,
         "Please input User PIN.", false},
        {"euro sign", {true, "1" + kEuro + "34", "1" + kEuro + "34", 4}, notTyped, 1, 2,
         "Please input a valid User PIN.", true},
        {"too short", {true, "abc", "abc", 4}, notTyped, 1, 3,
         "User PIN must be at least 4 characters long.", false},
        {"verification empty", {true, "abcd", "", 4}, notTyped, 1, 4, "Please verify User PIN.",
         false},
        {"case-only difference", {true, "abcd", "abcD", 4}, notTyped, 1, 5,
         "Failed to verify User PIN.", false},
        {"both bad: only the User message", {true, "", "", 4}, {true, "", "", 4}, 1, 1,
         "Please input User PIN.", false},
        {"SO checked once the User PIN passes", goodUser, {true, "8765432", "8765432", 8}, 0, 3,
         "SO PIN must be at least 8 characters long.", false},
        {"SO verification", goodUser, {true, "87654321", "8765432", 8}, 0, 5,
         "Failed to verify SO PIN.", false},
        {"untyped PINs are not checked", notTyped, notTyped, 1, 0, "", false},
        {"untyped User, typed SO empty", notTyped, {true, "", "", 8}, 0, 1,
         "Please input SO PIN.", false},
        {"both good", goodUser, goodSO, 0, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const InitPINsObjection got = ValidateInitializePINs(c.user, c.so);
        EXPECT_EQ(got.objection.step, c.step);
        EXPECT_EQ(got.objection.message, c.message);
        EXPECT_EQ(got.objection.selectAll, c.selectAll);
        // Without an objection there is no PIN to blame, so userType in the step 0 rows is only a
        // filler.
        if (c.step != 0) {
            EXPECT_EQ(got.userType, c.userType);
        }
    }
}

// The model must match exactly: a lower-case letter, a trailing space or an empty name already
// gives flag 1.
TEST(TokenFlowRules, Nsh1FlagByModel)
{
    const std::pair<const char*, CK_BYTE> cases[] = {
        {"Vexo5-32", 0}, {"LMT32", 0}, {"Vexo5-64", 1}, {"LMT64", 1},
        {"vexo5-32", 1}, {"Vexo5-32 ", 1}, {"", 1},
    };
    for (const auto& [model, flag] : cases)
        EXPECT_EQ(Nsh1Flag(Is32KModel(model)), flag) << model;
}

TEST(TokenFlowRules, LabelAndPromptLimit)
{
    EXPECT_EQ(InitializationLabel("Alpha", true, "0F3C"), "Alpha_0F3C");
    EXPECT_EQ(InitializationLabel("Alpha", false, "0F3C"), "Alpha");
    EXPECT_EQ(LoginPromptLimit(8), 8u);
    EXPECT_EQ(LoginPromptLimit(9), 16u);
    EXPECT_EQ(LoginPromptLimit(0), 8u);
}

// The limit counts UTF-8 bytes. With a 16-byte serial, 32 - 16 - 1 for "_" leaves 15 bytes for the
// label.
TEST(TokenFlowRules, AppendedSerialStaysWholeAndTheLabelGivesWay)
{
    struct Case {
        const char* label;
        const char* serial;
        const char* expected;
    };
    const Case cases[] = {
        // 19 + "_" + 12 fills the 32 bytes exactly: nothing is cut.
        {"ABCDEFGHIJKLMNOPQRS", "0F3C5A6B7C8D", "ABCDEFGHIJKLMNOPQRS_0F3C5A6B7C8D"},
        // A real card's 16-character serial: the label keeps 15 bytes.
        {"ABCDEFGHIJKLMNOPQRS", "DB9F7D60BF294A1C", "ABCDEFGHIJKLMNO_DB9F7D60BF294A1C"},
        // The 15th byte is the first half of "ã": the label ends before it.
        {"Chaves do cartão", "DB9F7D60BF294A1C", "Chaves do cart_DB9F7D60BF294A1C"},
        {"Chave do cartão", "DB9F7D60BF294A1C", "Chave do cartã_DB9F7D60BF294A1C"},
        // A serial that leaves no room keeps only itself after "_".
        {"Alpha", "0123456789ABCDEF0123456789ABCDE", "_0123456789ABCDEF0123456789ABCDE"},
    };
    for (const Case& c : cases) {
        const wxString label = InitializationLabel(wxString::FromUTF8(c.label), true, c.serial);
        EXPECT_EQ(label.utf8_string(), c.expected) << c.label << " + " << c.serial;
        // At most, not exactly, 32: dropping the half "ã" leaves 14 + 1 + 16 = 31 bytes.
        EXPECT_LE(Utf8Length(label), 32u) << c.label;
    }
}

// The two classes are separate questions: an invalid session handle is recoverable but no wrong
// PIN, while a locked PIN is neither.
TEST(TokenFlowRules, LoginResultClasses)
{
    // The UL suffix is needed because a braced list in a range-for must have one element type,
    // that of the CKR_ constants.
    for (CK_RV rv : {1UL, 2UL, 14UL, CKR_PIN_INCORRECT, CKR_PIN_LEN_RANGE})
        EXPECT_TRUE(IsWrongPINResult(rv)) << rv;
    for (CK_RV rv : {0UL, 15UL, CKR_PIN_LOCKED, CKR_SESSION_HANDLE_INVALID, CKR_DEVICE_ERROR})
        EXPECT_FALSE(IsWrongPINResult(rv)) << rv;
    for (CK_RV rv : {CKR_SESSION_HANDLE_INVALID, CKR_USER_ALREADY_LOGGED_IN,
                     CKR_USER_ANOTHER_ALREADY_LOGGED_IN})
        EXPECT_TRUE(IsRecoverableLoginResult(rv)) << rv;
    EXPECT_FALSE(IsRecoverableLoginResult(CKR_PIN_LOCKED));
}

}  // namespace
