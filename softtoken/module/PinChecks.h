// PIN checks with retry counters, shared by the standard and vendor calls.
//
// A PIN is checked the way a card checks it: the attempt is counted and the
// count written to the state folder first, and only then is the PIN compared;
// a right PIN gives the attempt back in a second write, a wrong one writes the
// state again as it is. So right and wrong PINs change the folder alike (two
// replacements of the state, of one size), a process killed at any moment has
// used its try, and a state that cannot be written has no PIN compared at all
// (CKR_DEVICE_ERROR): a full or read-only disk gives no free guesses.
#pragma once

#include "StateStore.h"

#include <functional>

namespace softtoken {

// The card and the PIN a check works on, in the freshest state.
struct PinPlace {
    Card* card = nullptr;
    PinState* pin = nullptr; // null: the token has no such PIN yet, nothing to check
};

struct PinCheck {
    // Finds the card and the PIN. Any answer but CKR_OK ends the check with
    // nothing counted or compared.
    std::function<CK_RV(State&, PinPlace&)> locate;
    const CK_BYTE* pin = nullptr;
    CK_ULONG length = 0;
    // Wrong PINs answer the attempts left (1..14) instead of CKR_PIN_INCORRECT
    // when the card counts down.
    bool vendorResults = false;
    // Compares the PIN with the stored one.
    std::function<bool(const PinState&)> matches;
    // What a right PIN (or a place without a PIN) allows; written together with
    // the attempt given back, and its answer is the check's.
    std::function<CK_RV(State&, PinPlace&)> onRight;
};

// CKR_PIN_LOCKED once no attempt is left, CKR_PIN_LEN_RANGE for a length
// outside the PIN's range and CKR_PIN_INVALID without a PIN: none of them
// spends an attempt. Otherwise a wrong PIN answers CKR_PIN_LOCKED when it
// spent the last attempt, else the attempts left (see `vendorResults`) or
// CKR_PIN_INCORRECT; a right PIN refills the counter and answers what
// `onRight` answers.
CK_RV checkPinCounted(StateStore& store, const PinCheck& check);

} // namespace softtoken
