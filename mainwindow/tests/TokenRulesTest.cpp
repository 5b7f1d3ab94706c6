/*
 * Checks two rule functions with plain values, so no reader or window is needed. CheckPinLengths
 * takes a model name and a token's PIN length limits and judges each bound separately.
 * DecideControlState turns a slot record, a token's state and the list's state into flags for the
 * window's controls and captions.
 */
#include "TokenRules.h"

#include <gtest/gtest.h>

#include "FieldText.h"

namespace {

TEST(CheckPinLengths, ReadyRuleByModel)
{
    struct Case {
        const char* model;
        CK_ULONG min, max;
        bool minValid, maxValid;
    };
    // Vexo5-64 and LMT64 accept bounds within 4 to 8, the other models within 1 to 16. A maximum
    // below the minimum counts against the maximum: 6-5 keeps minValid true and clears maxValid,
    // although 5 alone lies in range.
    const Case cases[] = {
        {"Vexo5-64", 4, 8, true, true},
        {"Vexo5-64", 4, 9, true, false},
        {"Vexo5-64", 3, 8, false, true},
        {"Vexo5-64", 6, 5, true, false},
        {"LMT64", 4, 8, true, true},
        {"LMT64", 4, 9, true, false},
        {"LMT64", 3, 8, false, true},
        {"Vexo5-32", 1, 16, true, true},
        {"Vexo5-32", 0, 16, false, true},
        {"Vexo5-32", 1, 17, true, false},
        {"Vexo5-32", 6, 5, true, false},
        {"vexo5-64", 1, 16, true, true},  // exact compare: the other-models rule
        {"", 1, 16, true, true},
    };
    for (const Case& c : cases) {
        const PinLengthCheck check = CheckPinLengths(c.model, c.min, c.max);
        EXPECT_EQ(check.minValid, c.minValid) << c.model << " " << c.min << "-" << c.max;
        EXPECT_EQ(check.maxValid, c.maxValid) << c.model << " " << c.min << "-" << c.max;
        EXPECT_EQ(check.Ready(), c.minValid && c.maxValid);
    }
}

TEST(CheckPinLengths, PaddedModelFieldComparesEqual)
{
    const char field[] = "Vexo5-64        ";
    // The 8-character name and 8 spaces fill the field; passing 16 leaves out the literal's
    // terminating null.
    const wxString model = FixedFieldText(field, 16);
    EXPECT_TRUE(CheckPinLengths(model, 4, 8).Ready());
    // 1-16 passes for other models, so a rejection here shows that the padding was dropped and the
    // 4-8 rule chosen.
    EXPECT_FALSE(CheckPinLengths(model, 1, 16).Ready());
}

struct StateCase {
    const char* name;
    bool cardPresent, tokenSupported, ready, loggedIn, listHasRows;
    // expected: initialize, logIn, changeUserPIN, rename, changeSOPIN, unlock, managers
    std::array<bool, 7> enabled;
    bool reinitializeCaption, logoutCaption, saveDetails;
};

TEST(DecideControlState, EveryTokenState)
{
    // An empty {} leaves all seven flags false. Logging in turns on changeUserPIN, rename and
    // managers but turns unlock off. In these rows saveDetails follows listHasRows, even without a
    // card.
    const StateCase cases[] = {
        {"no card", false, false, false, false, true, {}, false, false, true},
        {"not supported", true, false, false, false, true, {}, false, false, true},
        {"not supported, empty list", true, false, false, false, false, {}, false, false, false},
        {"not initialized or not ready", true, true, false, false, true,
         {true, false, false, false, false, false, false}, false, false, true},
        {"ready, logged out", true, true, true, false, true,
         {true, true, false, false, true, true, false}, true, false, true},
        {"ready, logged in", true, true, true, true, true,
         {true, true, true, true, true, false, true}, true, true, true},
        // A logged-in mark without a ready token enables nothing more.
        {"logged in, not ready", true, true, false, true, true,
         {true, false, false, false, false, false, false}, false, false, true},
    };
    for (const StateCase& c : cases) {
        SlotRecord row;
        row.cardPresent = c.cardPresent;
        row.tokenSupported = c.tokenSupported;
        row.loggedIn = c.loggedIn;
        TokenInfo token;
        token.initialized = c.ready;
        token.ready = c.ready;
        const ControlState s = DecideControlState(true, row, token, c.listHasRows);
        // Arrays compare by position, so this order must match the one listed at
        // StateCase::enabled.
        const std::array<bool, 7> got = {s.initializeEnabled, s.logInEnabled,
                                         s.changeUserPINEnabled, s.renameTokenEnabled,
                                         s.changeSOPINEnabled, s.unlockPINEnabled,
                                         s.managersEnabled};
        EXPECT_EQ(got, c.enabled) << c.name;
        EXPECT_TRUE(s.treeEnabled) << c.name;
        EXPECT_TRUE(s.setCaptions) << c.name;
        EXPECT_EQ(s.reinitializeCaption, c.reinitializeCaption) << c.name;
        EXPECT_EQ(s.logoutCaption, c.logoutCaption) << c.name;
        EXPECT_EQ(s.saveDetailsEnabled, c.saveDetails) << c.name;
    }
}

TEST(DecideControlState, FreezingKeepsCaptionsAndDisablesEverything)
{
    SlotRecord row;
    row.cardPresent = row.tokenSupported = row.loggedIn = true;
    TokenInfo token;
    token.initialized = token.ready = true;
    // The table's "ready, logged in" row has the same inputs except for the first argument, so
    // false there alone accounts for the different result.
    const ControlState s = DecideControlState(false, row, token, true);
    EXPECT_FALSE(s.setCaptions);
    EXPECT_FALSE(s.treeEnabled || s.initializeEnabled || s.logInEnabled || s.managersEnabled ||
                 s.saveDetailsEnabled);
}

}  // namespace
