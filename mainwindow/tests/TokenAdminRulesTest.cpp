// What the rename and unlock dialogs object to, and the small decisions of
// the PIN change, unlock and rename operations.
#include <gtest/gtest.h>

#include "PinEntryChecks.h"
#include "TokenAdminRules.h"

namespace {

// The bytes E2 82 AC are the UTF-8 form of U+20AC, a character outside Latin-1. FromUTF8 makes the
// decoding explicit, so the result does not hang on the locale's narrow encoding.
const wxString kEuro = wxString::FromUTF8("\xE2\x82\xAC");
// Given as code points because a narrow string holding the single byte would be converted by the
// current locale. Unicode counts both U+00A0 and U+0085 as white space, so they show whether the
// label check cuts more than plain blanks.
const wxString kNoBreakSpace(wxUniChar(0xA0));
const wxString kNextLine(wxUniChar(0x85));

// The number in check names the objection that stopped the label, and 0 means it was accepted.
// "Abc  " style labels reach 5 or 6 only after passing the empty, unchanged, character and
// blanks-only checks.
TEST(NewTokenLabel, ChecksInOrderAndTrailingBlanksAreCut)
{
    // For rows with check 0 the fix and corrected columns are fillers, since the loop below does
    // not compare them.
    struct Case {
        const char* what;
        wxString label;
        int check;
        wxString message;
        LabelFieldFix fix;
        wxString corrected;
    };
    const wxString current = "Abc";
    // Blanks-only labels stop at 4, before the trailing-blank checks, because cutting them would
    // leave nothing: " " gives 4, not 5. The comparison with the current label is exact, so "abc"
    // passes against "Abc".
    const Case cases[] = {
        {"empty", "", 1, "Please enter a valid token label.", LabelFieldFix::Focus, ""},
        {"same as current", "Abc", 2, "Please enter a new token label.", LabelFieldFix::Focus, ""},
        {"differs in case only", "abc", 0, "", LabelFieldFix::Focus, ""},
        {"euro sign", "A" + kEuro, 3, "Please enter a valid token label.",
         LabelFieldFix::SelectAll, ""},
        // The tab fails the character check before any white-space check.
        {"trailing tab", "A\t", 3, "Please enter a valid token label.", LabelFieldFix::SelectAll,
         ""},
        {"one trailing blank", "Abc ", 5, "Token label should not end with a white-space.",
         LabelFieldFix::Replace, "Abc"},
        {"three trailing blanks", "Abc   ", 6, "Token label should not end with white-spaces.",
         LabelFieldFix::Replace, "Abc"},
        {"blanks inside stay", "A b  ", 6, "Token label should not end with white-spaces.",
         LabelFieldFix::Replace, "A b"},
        {"blanks only", "   ", 4, "Invalid token label.", LabelFieldFix::Replace, ""},
        {"one blank only", " ", 4, "Invalid token label.", LabelFieldFix::Replace, ""},
        {"leading blanks", "  Abc", 0, "", LabelFieldFix::Focus, ""},
        {"trailing no-break space is a character", "Abc" + kNoBreakSpace, 0, "",
         LabelFieldFix::Focus, ""},
        {"trailing next-line is a character", "Abc" + kNextLine, 0, "", LabelFieldFix::Focus,
         ""},
        {"Latin-1 letters", wxString::FromUTF8("Cart\xC3\xA3o"), 0, "", LabelFieldFix::Focus, ""},
    };
    for (const Case& c : cases) {
        // The EXPECT macros let the loop go on after a failure, so the trace is what ties a
        // message to its row.
        SCOPED_TRACE(c.what);
        const LabelObjection got = CheckNewTokenLabel(c.label, current);
        EXPECT_EQ(got.check, c.check);
        EXPECT_EQ(got.message, c.message);
        if (c.check != 0) {
            EXPECT_EQ(got.fix, c.fix);
            EXPECT_EQ(got.corrected, c.corrected);
        }
    }
    // A corrected label that now equals the current one is refused next time.
    EXPECT_EQ(CheckNewTokenLabel(CheckNewTokenLabel("Abc ", current).corrected, current).check, 2);
}

// The steps run from the new PIN to its repetition and then to the SO PIN. The first row leaves
// all three entries empty, which would also break steps 4 and 6, yet step 1 must be the one
// reported.
TEST(UnlockPINEntry, FirstObjectionWins)
{
    // Acceptance is step 0 with an empty message and PinField::None. Selecting the new PIN's text
    // is expected just for the refused character; the other refusals move the focus alone.
    struct Case {
        const char* what;
        wxString newPIN, verify, so;
        int step;
        wxString message;
        PinField focus;
        bool selectAll;
    };
    const Case cases[] = {
        {"new PIN empty", "", "", "", 1, "Please input new User PIN.", PinField::New, false},
        // The character check comes before the length check.
        {"short with a euro sign", "1" + kEuro, "1" + kEuro, "so", 2,
         "Please input a valid User PIN value.", PinField::New, true},
        {"one short of the minimum", "123", "123", "so", 3,
         "User PIN must be at least 4 characters long.", PinField::New, false},
        {"exactly the minimum", "1234", "1234", "so", 0, "", PinField::None, false},
        {"verify empty", "abcd", "", "so", 4, "Please verify new User PIN.", PinField::Verify,
         false},
        {"verify differs in case only", "abcd", "ABCD", "so", 5, "Failed to verify new User PIN.",
         PinField::Verify, false},
        {"SO PIN empty", "abcd", "abcd", "", 6, "Please enter current SO PIN.", PinField::Current,
         false},
        // The token judges the SO PIN: no character or length test here.
        {"SO PIN with a euro sign", "abcd", "abcd", kEuro + "x", 0, "", PinField::None, false},
        {"SO PIN of blanks", "abcd", "abcd", " ", 0, "", PinField::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument is the minimum length: with 4, "123" stops at step 3 and "1234" passes
        // it.
        const UnlockPINObjection got = CheckUnlockPINEntry(c.newPIN, c.verify, c.so, 4);
        EXPECT_EQ(got.step, c.step);
        EXPECT_EQ(got.message, c.message);
        EXPECT_EQ(got.focus, c.focus);
        EXPECT_EQ(got.selectAllNew, c.selectAll);
    }
}

// The reaction is worked out from the sentence alone, so rewording a message can change what
// happens to the field. Mentioning the SO PIN is not enough: "SO PIN is too long or too short."
// leaves the field untouched.
TEST(UnlockPINEntry, SOFieldReactsOnlyToARefusedSOPIN)
{
    // Two separate flags are needed because the last row expects the focus to move while the typed
    // text stays.
    struct Case {
        wxString message;
        bool clear, focus;
    };
    const Case cases[] = {
        {"", false, false},
        {"Incorrect SO PIN. 2 attempts left.", true, true},
        {"Incorrect SO PIN. Please try again.", true, true},
        {"SO PIN is too long or too short.", false, false},
        {"User PIN is locked and cannot be used.", false, false},
        {"Incorrect user PIN. 2 attempts left.", false, false},
        // A sentence that merely ends on the SO PIN only moves the focus.
        {"Please check the SO PIN.", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const SOFieldReaction got = ReactionToUnlockMessage(c.message);
        EXPECT_EQ(got.clear, c.clear);
        EXPECT_EQ(got.focus, c.focus);
    }
}

// The model must match exactly: a different case or one trailing blank, as in "Vexo5-64 ", falls
// back to 16, as does an empty model.
TEST(UnlockSOPINLimit, EightOnlyForTheTwoSixtyFourKModels)
{
    const std::pair<wxString, int> cases[] = {
        {"Vexo5-64", 8}, {"LMT64", 8},      {"VEXO5-64", 16}, {"lmt64", 16},
        {"Vexo5-64 ", 16}, {"Vexo5-32", 16}, {"LMT32", 16},    {"", 16},
    };
    for (const auto& [model, limit] : cases)
        EXPECT_EQ(UnlockSOPINLimit(model), limit) << model;
}

// The boolean picks the SO wording over the user wording, and the prefix is joined to the sentence
// with one blank.
TEST(LoginFailureText, PINResultsInThePINsWordsOthersInTheLibrarys)
{
    const wxString prefix = "Failed to rename token.";
    // A small plain number as the result is read as the attempts left, so 2 becomes "2 attempts
    // left."
    EXPECT_EQ(LoginFailureText(2, false, prefix),
              "Failed to rename token. Incorrect user PIN. 2 attempts left.");
    EXPECT_EQ(LoginFailureText(CKR_PIN_LOCKED, true, prefix),
              "Failed to rename token. SO PIN is locked and cannot be used.");
    EXPECT_EQ(LoginFailureText(CKR_PIN_INCORRECT, false, prefix),
              "Failed to rename token. Incorrect user PIN. Please try again.");
    // A device error says nothing about the PIN, so the sentence names neither PIN kind and gives
    // no count.
    EXPECT_EQ(LoginFailureText(CKR_DEVICE_ERROR, false, prefix),
              "Failed to rename token. Some problem has occurred with the token and/or slot.");
}

}  // namespace
