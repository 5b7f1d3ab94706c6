#include "PinChecks.h"

#include "Crypto.h"

namespace softtoken {

namespace {
constexpr CK_ULONG kLargestCountdownResult = 14;
}

CK_RV checkPin(PinState& stored, const CK_BYTE* pin, CK_ULONG length, bool vendorResults, bool countdownResults,
               bool& changed) {
    if (stored.locked()) return CKR_PIN_LOCKED;
    if (!stored.lengthFits(length)) return CKR_PIN_LEN_RANGE;
    if (!pin) return CKR_PIN_INVALID;
    crypto::PinHash hash{stored.salt, stored.hash};
    if (stored.set && crypto::pinMatches(hash, pin, length)) {
        if (stored.triesLeft != stored.errorLimit) {
            stored.triesLeft = stored.errorLimit;
            changed = true;
        }
        return CKR_OK;
    }
    if (stored.triesLeft > 0) {
        --stored.triesLeft;
        changed = true;
    }
    if (stored.triesLeft == 0) return CKR_PIN_LOCKED;
    if (vendorResults && countdownResults && stored.triesLeft <= kLargestCountdownResult) return stored.triesLeft;
    return CKR_PIN_INCORRECT;
}

void setPinValue(PinState& stored, const CK_BYTE* pin, CK_ULONG length) {
    const crypto::PinHash hash = crypto::hashPin(pin, length);
    stored.salt = hash.salt;
    stored.hash = hash.hash;
    stored.set = true;
    stored.triesLeft = stored.errorLimit;
}

} // namespace softtoken
