#include "PinChecks.h"

namespace softtoken {

namespace {
constexpr CK_ULONG kLargestCountdownResult = 14;
}

CK_RV checkPinCounted(StateStore& store, const PinCheck& check) {
    // Both steps run on one state under one hold of the lock, so the place
    // found by the first is still the place for the second.
    PinPlace place;
    const auto count = [&](State& state, bool& changed) -> CK_RV {
        if (CK_RV rv = check.locate(state, place); rv != CKR_OK) return rv;
        if (!place.pin) return CKR_OK;
        PinState& stored = *place.pin;
        if (stored.locked()) return CKR_PIN_LOCKED;
        if (!stored.lengthFits(check.length)) return CKR_PIN_LEN_RANGE;
        if (!check.pin) return CKR_PIN_INVALID;
        // The attempt is used before the PIN is even looked at.
        if (stored.triesLeft > 0) --stored.triesLeft;
        changed = true;
        return CKR_OK;
    };
    const auto compare = [&](State& state, bool& changed) -> CK_RV {
        // Written again whatever the outcome: the folder must not tell.
        changed = true;
        if (!place.pin) return check.onRight(state, place);
        PinState& stored = *place.pin;
        if (stored.set && check.matches(stored)) {
            stored.triesLeft = stored.errorLimit;
            return check.onRight(state, place);
        }
        if (stored.triesLeft == 0) return CKR_PIN_LOCKED;
        if (check.vendorResults && place.card->countdownResults && stored.triesLeft <= kLargestCountdownResult)
            return stored.triesLeft;
        return CKR_PIN_INCORRECT;
    };
    return store.modifyInSteps({count, compare});
}

} // namespace softtoken
