// Login state and PINs. The login belongs to the token for the whole process
// and is shared by all its sessions, as PKCS#11 has it; the retry counters
// belong to the card and live in the state folder.
#include "Calls.h"
#include "KeyVault.h"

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
    // looked up and checked afresh.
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
    const std::uint64_t cardUid = session->cardUid;
    TokenKey tokenKey;
    const CK_RV rv = library.store->modify([&](State& state, bool& changed) -> CK_RV {
        Card* card = state.cardByUid(cardUid);
        if (!card) return CKR_DEVICE_REMOVED;
        PinState& stored = user == CKU_SO ? card->so : card->user;
        if (!stored.set) return user == CKU_SO ? CKR_PIN_INCORRECT : CKR_USER_PIN_NOT_INITIALIZED;
        // The one slow derivation of this login checks the PIN and opens the token key.
        Secret wrappingKey;
        const CK_RV check = checkPinAndDerive(stored, pin, pinLen, vendorResults, card->countdownResults, changed,
                                              wrappingKey, &attempt);
        if (check == CKR_OK)
            tokenKey = openTokenKey(*card, stored, user == CKU_USER, pin, pinLen, wrappingKey, changed);
        return check;
    });
    if (rv == CKR_OK) library.logins[slotId] = Login{user, cardUid, tokenKey};
    return rv;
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
    const std::uint64_t cardUid = session->cardUid;
    return library.store->modify([&](State& state, bool& changed) -> CK_RV {
        Card* card = state.cardByUid(cardUid);
        if (!card) return CKR_DEVICE_REMOVED;
        if (!card->user.lengthFits(pinLen)) return CKR_PIN_LEN_RANGE;
        // The User PIN wraps the token key the SO's login opened.
        setPinValue(card->user, pin, pinLen, who->tokenKey.get());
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
    const std::uint64_t cardUid = session->cardUid;
    return library.store->modify([&](State& state, bool& changed) -> CK_RV {
        Card* card = state.cardByUid(cardUid);
        if (!card) return CKR_DEVICE_REMOVED;
        PinState& stored = so ? card->so : card->user;
        if (!stored.set) return CKR_USER_PIN_NOT_INITIALIZED;
        if (!stored.lengthFits(newLen)) return CKR_PIN_LEN_RANGE;
        Secret wrappingKey;
        const CK_RV check = checkPinAndDerive(stored, oldPin, oldLen, false, card->countdownResults, changed, wrappingKey);
        if (check != CKR_OK) return check;
        // The old PIN opens the token key; the new one wraps it again.
        const TokenKey tokenKey = openTokenKey(*card, stored, !so, oldPin, oldLen, wrappingKey, changed);
        setPinValue(stored, newPin, newLen, tokenKey.get());
        changed = true;
        return CKR_OK;
    });
}

CK_RV unblockUserPin(Library& library, CK_SESSION_HANDLE handle, const CK_BYTE* soPin, CK_ULONG soPinLen,
                     const CK_BYTE* newPin, CK_ULONG newPinLen) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    if (!session->readWrite()) return CKR_SESSION_READ_ONLY;
    if (!newPin && newPinLen) return CKR_PIN_INVALID;
    const std::uint64_t cardUid = session->cardUid;
    // The session's login state stays as it is.
    return library.store->modify([&](State& state, bool& changed) -> CK_RV {
        Card* card = state.cardByUid(cardUid);
        if (!card) return CKR_DEVICE_REMOVED;
        if (!card->initialized || !card->so.set) return CKR_USER_PIN_NOT_INITIALIZED;
        if (card->so.locked()) return CKR_PIN_LOCKED;
        if (!card->user.lengthFits(newPinLen)) return CKR_PIN_LEN_RANGE;
        Secret wrappingKey;
        const CK_RV check = checkPinAndDerive(card->so, soPin, soPinLen, true, card->countdownResults, changed, wrappingKey);
        if (check != CKR_OK) return check;
        // The SO PIN opens the token key for the new User PIN. A card whose SO
        // PIN holds no copy (a state from before keys were encrypted at rest)
        // would lose its keys: refused instead.
        const TokenKey tokenKey = openTokenKey(*card, card->so, false, soPin, soPinLen, wrappingKey, changed);
        if (!tokenKey && cardHasTokenKey(*card)) return CKR_FUNCTION_FAILED;
        setPinValue(card->user, newPin, newPinLen, tokenKey.get());
        changed = true;
        return CKR_OK;
    });
}

} // namespace softtoken::calls
