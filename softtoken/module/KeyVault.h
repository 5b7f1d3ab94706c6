// The card's token key: it seals the secret parts of the card's keys
// (private exponents and primes, secret key values) and the values of its
// private objects, and is itself kept wrapped under a key derived from each
// PIN. A login opens it for the process; PIN changes re-wrap it;
// initialization replaces it.
#pragma once

#include "State.h"

#include <memory>

namespace softtoken {

using TokenKey = std::shared_ptr<const Secret>;

// Is `type` kept sealed on the card for an object with these attributes?
// The secret parts of keys are, and the value (CKA_VALUE) of every private
// object: a private data object's or certificate's value is for the logged-in
// user only, as the object itself is. Labels, identifiers and the other
// attributes a search or a key pairing goes by stay readable.
bool isSealedPart(const AttributeMap& attributes, CK_ATTRIBUTE_TYPE type);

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
// Whatever the card still holds in clear that belongs sealed (the private
// objects' values of a state written before they were sealed) is sealed
// here: this is the first moment the token key is at hand, and the check's
// own write of the state takes it to the folder.
TokenKey openTokenKey(Card& card, PinState& stored, bool isUser, const CK_BYTE* pin, CK_ULONG length,
                      const Secret& wrappingKey);

// A fresh token key for an initialized card; null when none could be made.
TokenKey newTokenKey();

// Puts a stored object's values where they belong at rest: a value in clear
// takes the place of a sealed one of its type (it was just set), and every
// non-empty value that belongs sealed is sealed under the token key. False
// when one needs sealing and there is no key, or sealing fails; the object
// is then unchanged.
bool sealClearParts(TokenObject& object, const Secret* tokenKey);

// A stored object with its sealed parts opened: CKR_USER_NOT_LOGGED_IN when
// it has sealed parts and no token key is given, CKR_DEVICE_ERROR when they
// do not open under it.
CK_RV openObject(const TokenObject& object, const Secret* tokenKey, KeyMaterial& out);

} // namespace softtoken
