// Sessions: opened per slot, tied to the card that was in it at the time.
#include "Calls.h"

namespace softtoken::calls {

CK_RV openSession(Library& library, CK_SLOT_ID slotId, CK_FLAGS flags, CK_SESSION_HANDLE_PTR handle) {
    if (!handle) return CKR_ARGUMENTS_BAD;
    const Card* card = nullptr;
    if (CK_RV rv = cardForSlot(library, slotId, card); rv != CKR_OK) return rv;
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (card->unsupported) return CKR_TOKEN_NOT_RECOGNIZED;
    const Login* who = library.login(slotId);
    // The SO works only in read/write sessions. getSessionInfo relies on this: it reports
    // CKS_RW_SO_FUNCTIONS without looking at the session's own flags.
    if (!(flags & CKF_RW_SESSION) && who && who->user == CKU_SO) return CKR_SESSION_READ_WRITE_SO_EXISTS;
    // No fixed limit: a session costs a few hundred bytes of this process.
    Session session;
    session.handle = library.nextSessionHandle++;
    session.slotId = slotId;
    // The generation is part of the reference because initToken raises it: a session from before
    // then no longer names the card as it is now.
    session.token = TokenRef{card->uid, card->generation};
    // Other bits the caller set are dropped, so getSessionInfo reports only these two.
    session.flags = flags & (CKF_SERIAL_SESSION | CKF_RW_SESSION);
    library.sessions[session.handle] = session;
    *handle = session.handle;
    return CKR_OK;
}

CK_RV closeSession(Library& library, CK_SESSION_HANDLE handle) {
    // A session of a pulled card still closes cleanly.
    if (!library.sessions.count(handle)) return CKR_SESSION_HANDLE_INVALID;
    library.closeSession(handle);
    return CKR_OK;
}

CK_RV closeAllSessions(Library& library, CK_SLOT_ID slotId) {
    const Card* card = nullptr;
    // Only an unknown slot is refused. CKR_TOKEN_NOT_PRESENT is let through, so sessions can be
    // closed after the card was pulled.
    if (cardForSlot(library, slotId, card) == CKR_SLOT_ID_INVALID) return CKR_SLOT_ID_INVALID;
    // Handles are gathered first so that closing a session may change library.sessions without
    // upsetting the loop over it.
    std::vector<CK_SESSION_HANDLE> handles;
    for (const auto& [handle, session] : library.sessions)
        if (session.slotId == slotId) handles.push_back(handle);
    for (CK_SESSION_HANDLE handle : handles) library.closeSession(handle);
    // Removes the slot's login even if it had no session open.
    library.logins.erase(slotId);
    return CKR_OK;
}

CK_RV getSessionInfo(Library& library, CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) {
    if (!info) return CKR_ARGUMENTS_BAD;
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    const Login* who = library.login(session->slotId);
    info->slotID = session->slotId;
    info->flags = session->flags;
    info->ulDeviceError = 0;
    if (!who) info->state = session->readWrite() ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    else if (who->user == CKU_SO) info->state = CKS_RW_SO_FUNCTIONS;
    else info->state = session->readWrite() ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    return CKR_OK;
}

} // namespace softtoken::calls
