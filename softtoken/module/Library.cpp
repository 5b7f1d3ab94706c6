#include "Library.h"

#include "Crypto.h"

#include <algorithm>

namespace softtoken {

Library& Library::instance() {
    static Library library;
    return library;
}

const Card* Library::card(CK_SLOT_ID slotId) const {
    for (const auto& reader : state().readers)
        if (reader.slotId == slotId) return reader.card ? &*reader.card : nullptr;
    return nullptr;
}

const Login* Library::login(CK_SLOT_ID slotId) const {
    const auto found = logins.find(slotId);
    if (found == logins.end()) return nullptr;
    const Card* current = card(slotId);
    return current && current->uid == found->second.cardUid ? &found->second : nullptr;
}

bool Library::userLoggedIn(CK_SLOT_ID slotId) const {
    const Login* who = login(slotId);
    return who && who->user == CKU_USER;
}

const Secret* Library::tokenKey(CK_SLOT_ID slotId) const {
    const Login* who = login(slotId);
    return who && who->tokenKey ? who->tokenKey.get() : nullptr;
}

CK_ULONG Library::sessionCount(CK_SLOT_ID slotId, bool readWriteOnly) const {
    const Card* current = card(slotId);
    CK_ULONG count = 0;
    for (const auto& [handle, session] : sessions)
        if (session.slotId == slotId && current && session.cardUid == current->uid &&
            (!readWriteOnly || session.readWrite()))
            ++count;
    return count;
}

void Library::closeSession(CK_SESSION_HANDLE handle) {
    const auto found = sessions.find(handle);
    if (found == sessions.end()) return;
    const CK_SLOT_ID slotId = found->second.slotId;
    sessions.erase(found);
    std::erase_if(sessionObjects, [&](const SessionObject& object) { return object.owner == handle; });
    const bool lastOnSlot = std::none_of(sessions.begin(), sessions.end(),
                                         [&](const auto& entry) { return entry.second.slotId == slotId; });
    if (lastOnSlot) logins.erase(slotId);
}

void Library::tokenWiped(CK_SLOT_ID slotId) {
    logins.erase(slotId);
    crypto::forgetCachedKeys();
}

void Library::reset() {
    sessions.clear();
    logins.clear();
    sessionObjects.clear();
    journal.reset();
    store.reset();
    initialized = false;
    crypto::forgetCachedKeys();
}

CK_RV findSession(Library& library, CK_SESSION_HANDLE handle, Session*& session) {
    const auto found = library.sessions.find(handle);
    if (found == library.sessions.end()) return CKR_SESSION_HANDLE_INVALID;
    const Card* current = library.card(found->second.slotId);
    if (!current || current->uid != found->second.cardUid) return CKR_DEVICE_REMOVED;
    session = &found->second;
    return CKR_OK;
}

} // namespace softtoken
