#include "PinChecks.h"


namespace softtoken {

namespace {
constexpr CK_ULONG kLargestCountdownResult = 14;
}

CK_RV checkPin(PinState& stored, const CK_BYTE* pin, CK_ULONG length, bool vendorResults, bool countdownResults,
               bool& changed, const std::function<bool(const PinState&)>& matches) {
    if (stored.locked()) return CKR_PIN_LOCKED;
    if (!stored.lengthFits(length)) return CKR_PIN_LEN_RANGE;
    if (!pin) return CKR_PIN_INVALID;
    if (stored.set && matches(stored)) {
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

} // namespace softtoken
