// Login state and PINs. The login belongs to the token for the whole process
// and is shared by all its sessions, as PKCS#11 has it; the retry counters
// belong to the card and live in the state folder, and every PIN is checked
// with its attempt counted first (PinChecks.h).
#include "Calls.h"
#include "KeyVault.h"
#include "PinChecks.h"

namespace softtoken::calls {

CK_RV login(Library& library, CK_SESSION_HANDLE handle, CK_USER_TYPE user, const CK_BYTE* pin, CK_ULONG pinLen,
            bool vendorResults) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    if (user != CKU_USER && user != CKU_SO) return CKR_USER_TYPE_INVALID;
    // A login that is already there is answered before the slow derivation:
    // callers that log in before every operation must not pay for it each
    // time. The same answer comes again below if it appears meanwhile.
    if (const Login* who = library.login(session->slotId))
        return who->user == user ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    // The slow derivation of the PIN runs first, outside the library lock, so
    // slot polls and other sessions go on meanwhile; then everything is
    // looked up and checked afresh. Nothing is compared yet.
    PinAttempt attempt;
    if (const Card* card = library.card(session->slotId); card && pin) {
        const PinState copy = user == CKU_SO ? card->so : card->user;
        if (copy.set && !copy.locked() && copy.lengthFits(pinLen))
            attempt = library.unlocked([&] { return preparePinAttempt(copy, pin, pinLen); });
        if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    }
    const CK_SLOT_ID slotId = session->slotId;
    if (const Login* who = library.login(slotId))
        return who->user == user ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    if (user == CKU_SO)
        for (const auto& [other, entry] : library.sessions)
            if (entry.slotId == slotId && !entry.readWrite()) return CKR_SESSION_READ_ONLY_EXISTS;
    const TokenRef token = session->token;
    TokenKey tokenKey;
    std::uint64_t generation = token.generation;
    Secret wrappingKey;
    PinCheck check;
    check.locate = [&](State& state, PinPlace& place) -> CK_RV {
        if (CK_RV rv = token.find(state, place.card); rv != CKR_OK) return rv;
        place.pin = user == CKU_SO ? &place.card->so : &place.card->user;
        if (!place.pin->set) return user == CKU_SO ? CKR_PIN_INCORRECT : CKR_USER_PIN_NOT_INITIALIZED;
        return CKR_OK;
    };
    check.pin = pin;
    check.length = pinLen;
    check.vendorResults = vendorResults;
    // The one slow derivation of this login checks the PIN and opens the token key.
    check.matches = [&](const PinState& stored) { return pinMatches(stored, pin, pinLen, wrappingKey, &attempt); };
    check.onRight = [&](State&, PinPlace& place) -> CK_RV {
        tokenKey = openTokenKey(*place.card, *place.pin, user == CKU_USER, pin, pinLen, wrappingKey);
        generation = place.card->generation;
        return CKR_OK;
    };
    const CK_RV rv = checkPinCounted(*library.store, check);
    if (rv != CKR_OK) return rv;
    // The login may have given the card its first token key.
    if (generation != token.generation) library.followGeneration(token, generation);
    library.logins[slotId] = Login{user, TokenRef{token.cardUid, generation}, tokenKey};
    return CKR_OK;
}

CK_RV logout(Library& library, CK_SESSION_HANDLE handle) {
    Session* session = nullptr;
    const CK_RV rv = findSession(library, handle, session);
    // A pulled card cannot be logged out of; callers read this as "token gone".
    if (rv == CKR_DEVICE_REMOVED) return CKR_DEVICE_ERROR;
    if (rv != CKR_OK) return rv;
    if (!library.login(session->slotId)) return CKR_USER_NOT_LOGGED_IN;
    library.logins.erase(session->slotId);
    return CKR_OK;
}

CK_RV initPin(Library& library, CK_SESSION_HANDLE handle, const CK_BYTE* pin, CK_ULONG pinLen) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    if (!session->readWrite()) return CKR_SESSION_READ_ONLY;
    const Login* who = library.login(session->slotId);
    if (!who || who->user != CKU_SO) return CKR_USER_NOT_LOGGED_IN;
    if (!pin && pinLen) return CKR_ARGUMENTS_BAD;
    const TokenRef token = session->token;
    const TokenKey tokenKey = who->tokenKey;
    return library.store->modify([&](State& state, bool& changed) -> CK_RV {
        Card* card = nullptr;
        if (CK_RV rv = token.find(state, card); rv != CKR_OK) return rv;
        if (!card->user.lengthFits(pinLen)) return CKR_PIN_LEN_RANGE;
        // The User PIN wraps the token key the SO's login opened. An SO PIN
        // that opens none on a card that has one (a card from before keys
        // were encrypted at rest) would leave every sealed value lost:
        // refused, as unblocking is.
        if (!tokenKey && cardHasTokenKey(*card)) return CKR_FUNCTION_FAILED;
        setPinValue(card->user, pin, pinLen, tokenKey.get());
        changed = true;
        return CKR_OK;
    });
}

CK_RV setPin(Library& library, CK_SESSION_HANDLE handle, const CK_BYTE* oldPin, CK_ULONG oldLen,
             const CK_BYTE* newPin, CK_ULONG newLen) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    if (!session->readWrite()) return CKR_SESSION_READ_ONLY;
    if ((!oldPin && oldLen) || (!newPin && newLen)) return CKR_ARGUMENTS_BAD;
    // The SO changes the SO PIN; anyone else (logged in or not) the User PIN.
    const Login* who = library.login(session->slotId);
    const bool so = who && who->user == CKU_SO;
    const TokenRef token = session->token;
    std::uint64_t generation = token.generation;
    Secret wrappingKey;
    PinCheck check;
    check.locate = [&](State& state, PinPlace& place) -> CK_RV {
        if (CK_RV rv = token.find(state, place.card); rv != CKR_OK) return rv;
        place.pin = so ? &place.card->so : &place.card->user;
        if (!place.pin->set) return CKR_USER_PIN_NOT_INITIALIZED;
        return place.pin->lengthFits(newLen) ? CKR_OK : CKR_PIN_LEN_RANGE;
    };
    check.pin = oldPin;
    check.length = oldLen;
    check.matches = [&](const PinState& stored) { return pinMatches(stored, oldPin, oldLen, wrappingKey); };
    check.onRight = [&](State&, PinPlace& place) -> CK_RV {
        // The old PIN opens the token key; the new one wraps it again.
        const TokenKey tokenKey = openTokenKey(*place.card, *place.pin, !so, oldPin, oldLen, wrappingKey);
        setPinValue(*place.pin, newPin, newLen, tokenKey.get());
        generation = place.card->generation;
        return CKR_OK;
    };
    const CK_RV rv = checkPinCounted(*library.store, check);
    if (rv == CKR_OK && generation != token.generation) library.followGeneration(token, generation);
    return rv;
}

CK_RV unblockUserPin(Library& library, CK_SESSION_HANDLE handle, const CK_BYTE* soPin, CK_ULONG soPinLen,
                     const CK_BYTE* newPin, CK_ULONG newPinLen) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    if (!session->readWrite()) return CKR_SESSION_READ_ONLY;
    if (!newPin && newPinLen) return CKR_PIN_INVALID;
    const TokenRef token = session->token;
    Secret wrappingKey;
    // The session's login state stays as it is.
    PinCheck check;
    check.locate = [&](State& state, PinPlace& place) -> CK_RV {
        if (CK_RV rv = token.find(state, place.card); rv != CKR_OK) return rv;
        const Card& card = *place.card;
        if (!card.initialized || !card.so.set) return CKR_USER_PIN_NOT_INITIALIZED;
        if (card.so.locked()) return CKR_PIN_LOCKED;
        if (!card.user.lengthFits(newPinLen)) return CKR_PIN_LEN_RANGE;
        place.pin = &place.card->so;
        return CKR_OK;
    };
    check.pin = soPin;
    check.length = soPinLen;
    check.vendorResults = true;
    check.matches = [&](const PinState& stored) { return pinMatches(stored, soPin, soPinLen, wrappingKey); };
    check.onRight = [&](State&, PinPlace& place) -> CK_RV {
        Card& card = *place.card;
        // The SO PIN opens the token key for the new User PIN. A card whose SO
        // PIN holds no copy (a state from before keys were encrypted at rest)
        // would lose its keys: refused instead.
        const TokenKey tokenKey = openTokenKey(card, card.so, false, soPin, soPinLen, wrappingKey);
        if (!tokenKey && cardHasTokenKey(card)) return CKR_FUNCTION_FAILED;
        setPinValue(card.user, newPin, newPinLen, tokenKey.get());
        return CKR_OK;
    };
    return checkPinCounted(*library.store, check);
}

} // namespace softtoken::calls
