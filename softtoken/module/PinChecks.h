// PIN checks with retry counters, shared by the standard and vendor calls.
#pragma once

#include "State.h"

#include <functional>

namespace softtoken {

// Checks a PIN against `stored`: CKR_PIN_LOCKED once no attempt is left,
// CKR_PIN_LEN_RANGE for a length outside the PIN's range (no attempt spent),
// then `matches` compares. A wrong PIN spends an attempt; the answer is then
// CKR_PIN_LOCKED when that was the last one, the attempts left (1..14) when
// `vendorResults` and `countdownResults` allow it, else CKR_PIN_INCORRECT.
// A right PIN refills the counter. `changed` is set when the counter moved.
CK_RV checkPin(PinState& stored, const CK_BYTE* pin, CK_ULONG length, bool vendorResults, bool countdownResults,
               bool& changed, const std::function<bool(const PinState&)>& matches);

} // namespace softtoken
