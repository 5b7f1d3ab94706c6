/*
 * Judges what was typed into the PIN change, token initialization and PIN unlock dialogs and
 * reports the first objection as a step number, a translated message and the field to focus. One
 * private check runs the five tests that a typed PIN and its verification share; the public
 * functions put their own tests before or after it and copy the outcome into their dialog's result
 * type. The texts sit in constant tables as untranslated literals and are translated when a
 * message is picked. Nothing is remembered between calls.
 */
#include "PinEntryChecks.h"

#include <wx/intl.h>

#include <algorithm>

#include "CharacterCheck.h"

namespace {

// One message, worded for the User PIN and for the SO PIN.
struct Wording {
    // Both members point to string literals that wxTRANSLATE only marks for the message catalog;
    // the text stays in English until Say looks it up.
    const char* user;
    const char* so;
};

// The User text for userType 1 (or anything but 0), the SO text for 0.
wxString Say(int userType, const Wording& wording)
{
    // Looked up on every call because the tables are initialized before main runs, when no
    // language has been chosen yet.
    return wxGetTranslation(userType == 0 ? wording.so : wording.user);
}

// Both dialogs check a typed PIN and its verification the same way, in the
// same order; only the words differ.
struct TypedPINWording {
    // The member order matters: the tables below fill these by position, so a swapped row compiles
    // and shows the wrong message.
    Wording empty;
    Wording invalid;
    Wording verifyEmpty;
    Wording verifyDiffers;
};

// The length message reads the same in both dialogs.
const Wording kTooShortWording{wxTRANSLATE("User PIN must be at least %d characters long."),
                               wxTRANSLATE("SO PIN must be at least %d characters long.")};

// Serves both the Change PIN and the Unlock PIN checks; in every row the User text comes first and
// the SO text second.
const TypedPINWording kNewPINWording{
    {wxTRANSLATE("Please input new User PIN."), wxTRANSLATE("Please input new SO PIN.")},
    {wxTRANSLATE("Please input a valid User PIN value."),
     wxTRANSLATE("Please input a valid SO PIN value.")},
    {wxTRANSLATE("Please verify new User PIN."), wxTRANSLATE("Please verify new SO PIN.")},
    {wxTRANSLATE("Failed to verify new User PIN."), wxTRANSLATE("Failed to verify new SO PIN.")},
};

// Serves the token initialization checks only.
const TypedPINWording kInitPINWording{
    {wxTRANSLATE("Please input User PIN."), wxTRANSLATE("Please input SO PIN.")},
    {wxTRANSLATE("Please input a valid User PIN."), wxTRANSLATE("Please input a valid SO PIN.")},
    {wxTRANSLATE("Please verify User PIN."), wxTRANSLATE("Please verify SO PIN.")},
    {wxTRANSLATE("Failed to verify User PIN."), wxTRANSLATE("Failed to verify SO PIN.")},
};

// The checks on a typed PIN, numbered in the order they are made.
enum TypedPINCheck { kPassed = 0, kEmpty, kInvalid, kTooShort, kVerifyEmpty, kVerifyDiffers };

// The Change PIN dialog makes two checks on the current PIN first.
constexpr int kCurrentPINChecks = 2;

// A default-constructed value is the passing result: check 0, no message, no field to focus.
struct TypedPINObjection {
    int check = kPassed;
    wxString message;
    PinField focus = PinField::None;
};

// Stops at the first test that fails, so one entry with several faults gets one message. With
// minLength 4, three acceptable characters and an empty verification give kTooShort, not
// kVerifyEmpty.
TypedPINObjection CheckTypedPIN(int userType, const wxString& pin, const wxString& verify,
                                int minLength, const TypedPINWording& wording)
{
    if (pin.empty())
        return {kEmpty, Say(userType, wording.empty), PinField::New};
    if (!HasValidCharacters(pin))
        return {kInvalid, Say(userType, wording.invalid), PinField::New};
    // The cast keeps the comparison signed: compared with the unsigned length, a negative
    // minLength would turn into a huge number and refuse every PIN. The translated text serves as
    // the format string, so a translation must keep its single %d.
    if (static_cast<long>(pin.length()) < minLength)
        return {kTooShort, wxString::Format(Say(userType, kTooShortWording), minLength),
                PinField::New};
    if (verify.empty())
        return {kVerifyEmpty, Say(userType, wording.verifyEmpty), PinField::Verify};
    if (verify != pin)
        return {kVerifyDiffers, Say(userType, wording.verifyDiffers), PinField::Verify};
    return {};
}

}  // namespace

int PINTypingLimit(int maxLength)
{
    // A maximum of 0 or -1 gives 1, 12 stays 12, and 40 gives 16.
    return std::clamp(maxLength, 1, 16);
}

ChangePINObjection CheckChangePINEntry(bool currentShown, int userType, const wxString& current,
                                       const wxString& newPIN, const wxString& verify,
                                       int minLength)
{
    ChangePINObjection result;
    // Without a current-PIN field both tests on the current PIN are skipped, and the first
    // possible objection is step 3, an empty new PIN.
    if (currentShown && current.empty()) {
        result.step = 1;
        result.message = Say(userType, {wxTRANSLATE("Please input current User PIN."),
                                        wxTRANSLATE("Please input current SO PIN.")});
        result.focus = PinField::Current;
        return result;
    }
    // current is known not to be empty here, so an empty new PIN cannot match it and is left to
    // step 3 with its own message.
    if (currentShown && newPIN == current) {
        result.step = 2;
        result.message = Say(userType, {wxTRANSLATE("Please input a new User PIN."),
                                        wxTRANSLATE("Please input a new SO PIN.")});
        result.focus = PinField::New;
        return result;
    }
    const TypedPINObjection typed = CheckTypedPIN(userType, newPIN, verify, minLength,
                                                  kNewPINWording);
    if (typed.check != kPassed) {
        // Moves checks 1 to 5 behind the two made above: kTooShort, 3, becomes step 5 and
        // kVerifyDiffers, 5, becomes step 7.
        result.step = kCurrentPINChecks + typed.check;
        result.message = typed.message;
        result.focus = typed.focus;
        result.selectAllNew = typed.check == kInvalid;
        result.clearVerify = typed.check == kVerifyDiffers;
    }
    return result;
}

InitPINObjection CheckInitializePIN(int userType, const wxString& pin, const wxString& verify,
                                    int minLength)
{
    const TypedPINObjection typed = CheckTypedPIN(userType, pin, verify, minLength,
                                                  kInitPINWording);
    InitPINObjection result;
    // A pass needs no branch, since kPassed is 0 and its empty message and PinField::None equal
    // the defaults of the result.
    result.step = typed.check;
    result.message = typed.message;
    result.focus = typed.focus;
    result.selectAll = typed.check == kInvalid;
    return result;
}

InitPINsObjection ValidateInitializePINs(const TypedPIN& user, const TypedPIN& so)
{
    // With neither PIN typed this default is returned and passes. userType tells something only
    // after an objection: when both PINs are typed and pass, it ends as 0.
    InitPINsObjection result;
    if (user.typed) {
        result.userType = 1;
        result.objection = CheckInitializePIN(1, user.pin, user.verify, user.minLength);
        if (!result.Passed())
            return result;
    }
    if (so.typed) {
        result.userType = 0;
        result.objection = CheckInitializePIN(0, so.pin, so.verify, so.minLength);
    }
    return result;
}

UnlockPINObjection CheckUnlockPINEntry(const wxString& newPIN, const wxString& verify,
                                       const wxString& soPIN, int minLength)
{
    const TypedPINObjection typed = CheckTypedPIN(1, newPIN, verify, minLength, kNewPINWording);
    UnlockPINObjection result;
    if (typed.check != kPassed) {
        result.step = typed.check;
        result.message = typed.message;
        result.focus = typed.focus;
        result.selectAllNew = typed.check == kInvalid;
    } else if (soPIN.empty()) {
        // kVerifyDiffers is 5, so a missing SO PIN is step 6, reported only once the new PIN and
        // its verification have passed.
        result.step = kVerifyDiffers + 1;
        result.message = _("Please enter current SO PIN.");
        result.focus = PinField::Current;
    }
    return result;
}
