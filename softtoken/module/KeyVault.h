// The card's token key: it seals the secret parts of the card's keys
// (private exponents and primes, secret key values) and is itself kept
// wrapped under a key derived from each PIN. A login opens it for the
// process; PIN changes re-wrap it; initialization replaces it.
#pragma once

#include "State.h"

#include <memory>

namespace softtoken {

using TokenKey = std::shared_ptr<const Secret>;

// Is `type` a secret part of objects of this class (kept sealed on the card)?
bool isSecretPart(const AttributeMap& attributes, CK_ATTRIBUTE_TYPE type);

// The slow part of a PIN check, done ahead (outside the library lock) from a
// copy of the stored PIN; it serves the check as long as the PIN's salt and
// scheme are still those of the copy.
struct PinAttempt {
    bool ready = false;
    Bytes salt;
    PinScheme scheme = PinScheme::Derived;
    Bytes check;
    Secret wrappingKey;
};
PinAttempt preparePinAttempt(const PinState& stored, const CK_BYTE* pin, CK_ULONG length);

// Compares a PIN with the stored one through its derivation (the comparison
// of a counted check, see PinChecks.h). On a match `wrappingKey` holds the key
// the derivation yields (empty for a PIN stored before keys were encrypted at
// rest). `prepared`, when it still fits, spares the derivation.
bool pinMatches(const PinState& stored, const CK_BYTE* pin, CK_ULONG length, Secret& wrappingKey,
                const PinAttempt* prepared = nullptr);

// Stores a new PIN and, when the token key is given, the token key wrapped
// under it (else the PIN opens no token key). Refills the PIN's counter.
void setPinValue(PinState& stored, const CK_BYTE* pin, CK_ULONG length, const Secret* tokenKey);

// Does the card have a token key at all (some PIN wraps one, or some value is sealed)?
bool cardHasTokenKey(const Card& card);

// After a passed check of the User PIN (or the SO PIN): the token key it
// opens. A card without a token key (a state written before keys were
// encrypted at rest, or one whose PINs never had one) gets one at the User's
// check: every secret part on the card is sealed under it, the User PIN is
// stored anew, wrapping it, and the card's generation moves on (logins made
// without the key end). Null when this PIN cannot open it.
TokenKey openTokenKey(Card& card, PinState& stored, bool isUser, const CK_BYTE* pin, CK_ULONG length,
                      const Secret& wrappingKey);

// A fresh token key for an initialized card; null when none could be made.
TokenKey newTokenKey();

// Moves the secret parts of `attributes` into `sealed`, sealed under the
// token key. False when sealing failed (nothing is then moved).
bool sealSecretParts(AttributeMap& attributes, AttributeMap& sealed, const Secret& tokenKey);

// A stored object with its secret parts opened: CKR_USER_NOT_LOGGED_IN when
// it has sealed parts and no token key is given, CKR_DEVICE_ERROR when they
// do not open under it.
CK_RV openObject(const TokenObject& object, const Secret* tokenKey, KeyMaterial& out);

} // namespace softtoken
