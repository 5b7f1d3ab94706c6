// The library front: the C entry points, exported by name and handed out
// through C_GetFunctionList as the vendor's extended list (the 68 standard
// entries, then the ten vendor entries at positions 68 to 77).
#include "CallGuard.h"
#include "Calls.h"
#include "ProcessExit.h"

#include <cstring>
#include <unistd.h>

using namespace softtoken;
using calls::OperationKind;

// Turns C calls into calls on the one Library instance. Apart from C_Initialize and
// C_GetFunctionList, the entry points pass their name, the slot or session concerned and a lambda
// to guardedCall, and the lambda hands the arguments to the matching function in calls.
// C_Initialize builds the library's state (store, journal, owning process) and C_Finalize takes it
// down once calls in other threads have left. At the end the functions are gathered into one
// static list, which C_GetFunctionList gives out. The macro keeps C names and makes the functions
// visible outside the shared library.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Answers for standard functions this token does not offer. It still goes through guardedCall, so
// a call made before C_Initialize gets the guard's refusal and not CKR_FUNCTION_NOT_SUPPORTED. The
// caller's other arguments are not looked at.
CK_RV notSupported(const char* function, CallTarget target) {
    return guardedCall(function, target, [](Library&) -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}

// Mutex callbacks must come all together or not at all; we lock internally either way.
CK_RV checkInitializeArguments(const CK_C_INITIALIZE_ARGS* args) {
    // No argument structure at all is valid and means the caller has no wishes about locking.
    if (!args) return CKR_OK;
    // The reserved pointer must be null in PKCS#11; anything else is refused before the callbacks
    // are counted.
    if (args->pReserved) return CKR_ARGUMENTS_BAD;
    // Each comparison counts as 0 or 1, so the sum is the number of callbacks supplied. With
    // CreateMutex and DestroyMutex alone it is 2 and the arguments are refused; 0 and 4 pass. The
    // callbacks are not stored, and the flags are not read.
    const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                      (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
    return given == 0 || given == 4 ? CKR_OK : CKR_ARGUMENTS_BAD;
}

} // namespace

// Brings the library up in a fixed order: pass the exit gate, take the lock, wait for forks, check
// state and arguments, open the store, open the journal, then record the owner. A failure on the
// way leaves the library uninitialized, so the caller can try again. Calling it on an initialized
// library changes nothing and gives CKR_CRYPTOKI_ALREADY_INITIALIZED.
EXPORT CK_RV C_Initialize(CK_VOID_PTR initArgs) {
    // Not through guardedCall, which refuses calls before C_Initialize; the
    // same rule holds here: no exception leaves the library.
    Library& library = Library::instance();
    try {
        // Once the process's exit has begun, another thread starts nothing.
        const lifetime::CallGate::Pass pass(library.gate);
        // Asked before the mutex is taken, so a thread that is not admitted never waits for the
        // lock. The pass is declared before the lock and so is given back after the lock is
        // released.
        if (!pass.admitted()) return CKR_FUNCTION_FAILED;
        // Held to the end of the function, so two threads calling C_Initialize together run one
        // after the other and the second finds the library initialized.
        std::unique_lock<std::mutex> lock(library.mutex);
        // The wait lets go of the mutex until no fork is pending, so state is not being built
        // while a fork is waiting to happen. The initialized test has to come after it, since
        // another thread may have got in during the wait.
        library.callsLeft.wait(lock, [&] { return library.forksWaiting == 0; });
        if (library.initialized()) {
            // A journal exists in this case because an earlier C_Initialize opened it. The
            // refusals before and just after this step return without a record.
            library.journal->record("C_Initialize", "", CKR_CRYPTOKI_ALREADY_INITIALIZED);
            return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        }
        // Checked ahead of any change to the library, so bad arguments need no undoing. On an
        // initialized library they are not examined: that caller gets the already-initialized
        // result.
        if (CK_RV rv = checkInitializeArguments(static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs)); rv != CKR_OK)
            return rv;
        // A child forked off by a road that ran no fork handler still holds
        // its parent's picture; it starts from nothing all the same.
        if (library.owner != 0) library.forgetParent();
        // From here on the library may hold a journal or a store. The inner handler exists to take
        // those out again before the outer one turns the exception into a result.
        try {
            // Kept in a local pointer until both store and journal are usable. The early returns
            // below therefore release it by themselves, and the library never holds a store that
            // failed to open.
            auto store = std::make_unique<StateStore>(StateStore::defaultFolder(), folderLockWaitIsOver);
            std::string error;
            // Nothing has been put into the library yet, so there is nothing to reset here.
            if (!store->open(error)) return CKR_GENERAL_ERROR;
            // The journal lives in the folder the store holds, so the store has to be open first.
            library.journal = std::make_unique<Journal>(store->heldFolder());
            if (!library.journal->ok()) {
                // Unlike a failed store, a failed journal already sits in the library and must be
                // removed, or it would be left behind in an uninitialized library.
                library.reset();
                return CKR_GENERAL_ERROR;
            }
            library.store = std::move(store);
            CK_RV rv = CKR_OK;
            // A result can be injected in place of success. It is taken after store and journal
            // are open, and the record is written before the reset while the journal is still
            // there. The reset then undoes the set-up, so the caller sees a C_Initialize that
            // failed and left nothing behind.
            if (takeInjectedResult(library, "C_Initialize", rv)) {
                library.journal->record("C_Initialize", "", rv);
                library.reset();
                return rv;
            }
            // Set last, once store and journal are both in place. It names the process the state
            // belongs to; a value left over in an uninitialized library is what makes the
            // forgetParent step above run.
            library.owner = ::getpid();
            library.journal->record("C_Initialize", "", CKR_OK);
            return CKR_OK;
        } catch (...) {
            // Clears what was set up so far, then passes the exception on; the outer handler makes
            // a result code of it.
            library.reset();
            throw;
        }
    } catch (...) {
        return resultOfCurrentException();
    }
}

// Works in two stages: a guarded call that does nothing itself, then the wait and the reset under
// the mutex. A reserved pointer is refused before either, so that case leaves no trace in the
// journal.
EXPORT CK_RV C_Finalize(CK_VOID_PTR reserved) {
    if (reserved) return CKR_ARGUMENTS_BAD;
    // Lets the guard decide whether finalizing is allowed at all, for example not before
    // C_Initialize. If the guard gives any other result than CKR_OK, the state is left untouched.
    const CK_RV rv = guardedCall("C_Finalize", noTarget(), [](Library&) -> CK_RV { return CKR_OK; });
    if (rv != CKR_OK) return rv;
    // Calls still working outside the lock in other threads finish first.
    // Once the process's exit has begun, they have until its deadline: the
    // state of one that is still inside then stays, as the exit leaves it.
    Library& library = Library::instance();
    // The guarded call is over, so the lock is taken afresh. The waits below release it while they
    // sleep; without that, calls coming back from unlocked RSA work could not get it again and
    // would never leave.
    std::unique_lock<std::mutex> lock(library.mutex);
    const auto allLeft = [&] { return library.callsInside == 0; };
    // In normal running there is no time limit: a key generation of several seconds in another
    // thread holds C_Finalize up for that long. During process exit the wait ends at the deadline.
    // If calls are still inside by then, the result is CKR_FUNCTION_FAILED and the reset is
    // skipped, because those calls still use the state.
    if (!lifetime::ExitHasBegun())
        library.callsLeft.wait(lock, allLeft);
    else if (!library.callsLeft.wait_until(lock, lifetime::ExitDeadline(), allLeft))
        return CKR_FUNCTION_FAILED;
    // Tested again because the mutex was free during the wait: another thread may have finalized
    // in the meantime, and then there is nothing left to reset.
    if (library.initialized()) library.reset();
    return CKR_OK;
}

EXPORT CK_RV C_GetInfo(CK_INFO_PTR info) {
    return guardedCall("C_GetInfo", noTarget(), [&](Library&) -> CK_RV {
        if (!info) return CKR_ARGUMENTS_BAD;
        // The same interface version, 2.20, stands at the head of the function list; the two have
        // to change together.
        info->cryptokiVersion = {2, 20};
        // PKCS#11 text fields are filled with blanks and carry no terminating zero. In this field
        // of 32 bytes the 4 letters are followed by 28 blanks.
        calls::padText(info->manufacturerID, sizeof info->manufacturerID, "Vexo", 4);
        info->flags = 0;
        const char description[] = "Vexo software token";
        // One less than the array size leaves out the string's terminating zero: the array has 20
        // bytes, 19 are copied, and 13 blanks fill the 32-byte field.
        calls::padText(info->libraryDescription, sizeof info->libraryDescription, description,
                       sizeof description - 1);
        info->libraryVersion = {1, 0};
        return CKR_OK;
    });
}

// Declared here and defined at the end. It hands out the finished list, the list is built from the
// functions above it, and it is itself one of the entries, so its name must be known before its
// body can be written.
EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

// Concerns no single slot, hence noTarget; calls about one slot or one session name it so that the
// guard knows what the call is about.
EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
    return guardedCall("C_GetSlotList", noTarget(), [&](Library& l) { return calls::getSlotList(l, tokenPresent, slots, count); });
}

EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    return guardedCall("C_GetSlotInfo", slotTarget(slot), [&](Library& l) { return calls::getSlotInfo(l, slot, info); });
}

EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    return guardedCall("C_GetTokenInfo", slotTarget(slot), [&](Library& l) { return calls::getTokenInfo(l, slot, info); });
}

// Applications cannot wait for card changes here and have to poll the slots. The slot pointer is
// an output in PKCS#11, so there is no slot to name as the target.
EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) {
    return notSupported("C_WaitForSlotEvent", noTarget());
}

EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    return guardedCall("C_GetMechanismList", slotTarget(slot),
                       [&](Library& l) { return calls::getMechanismList(l, slot, list, count); });
}

EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    return guardedCall("C_GetMechanismInfo", slotTarget(slot),
                       [&](Library& l) { return calls::getMechanismInfo(l, slot, type, info); });
}

EXPORT CK_RV C_InitToken(CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen, CK_UTF8CHAR_PTR label) {
    return guardedCall("C_InitToken", slotTarget(slot),
                       [&](Library& l) { return calls::initToken(l, slot, pin, pinLen, label); });
}

// Sets the user's PIN without asking for an old one, whereas C_SetPIN below needs the old and the
// new PIN.
EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen) {
    return guardedCall("C_InitPIN", sessionTarget(session),
                       [&](Library& l) { return calls::initPin(l, session, pin, pinLen); });
}

EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen, CK_UTF8CHAR_PTR newPin,
                      CK_ULONG newLen) {
    return guardedCall("C_SetPIN", sessionTarget(session),
                       [&](Library& l) { return calls::setPin(l, session, oldPin, oldLen, newPin, newLen); });
}

// The application pointer and the notify callback are accepted and ignored, so a caller must not
// count on being called back. The target is the slot, since the session does not exist until the
// call succeeds.
EXPORT CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR session) {
    return guardedCall("C_OpenSession", slotTarget(slot),
                       [&](Library& l) { return calls::openSession(l, slot, flags, session); });
}

EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE session) {
    return guardedCall("C_CloseSession", sessionTarget(session),
                       [&](Library& l) { return calls::closeSession(l, session); });
}

// The target is the slot, as the call ends sessions by slot and has no single session handle to
// name.
EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slot) {
    return guardedCall("C_CloseAllSessions", slotTarget(slot), [&](Library& l) { return calls::closeAllSessions(l, slot); });
}

EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    return guardedCall("C_GetSessionInfo", sessionTarget(session),
                       [&](Library& l) { return calls::getSessionInfo(l, session, info); });
}

// The state of an operation cannot be saved or restored, so a running signature or decryption has
// to be completed in the session that began it.
EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG_PTR) {
    return notSupported("C_GetOperationState", sessionTarget(session));
}

EXPORT CK_RV C_SetOperationState(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
    return notSupported("C_SetOperationState", sessionTarget(session));
}

// The last argument chooses standard results: a wrong PIN gives CKR_PIN_INCORRECT. C_TVL_Login
// shares the same code and differs in this flag.
EXPORT CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen) {
    return guardedCall("C_Login", sessionTarget(session),
                       [&](Library& l) { return calls::login(l, session, user, pin, pinLen, false); });
}

EXPORT CK_RV C_Logout(CK_SESSION_HANDLE session) {
    return guardedCall("C_Logout", sessionTarget(session), [&](Library& l) { return calls::logout(l, session); });
}

EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                            CK_OBJECT_HANDLE_PTR object) {
    return guardedCall("C_CreateObject", sessionTarget(session),
                       [&](Library& l) { return calls::createObject(l, session, attributes, count, object); });
}

// The template holds the changes for the copy, and the new object's handle goes to the last
// argument; the source is named by its own handle.
EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE source, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    return guardedCall("C_CopyObject", sessionTarget(session),
                       [&](Library& l) { return calls::copyObject(l, session, source, attributes, count, object); });
}

EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    return guardedCall("C_DestroyObject", sessionTarget(session),
                       [&](Library& l) { return calls::destroyObject(l, session, object); });
}

EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
    return guardedCall("C_GetObjectSize", sessionTarget(session),
                       [&](Library& l) { return calls::getObjectSize(l, session, object, size); });
}

EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                                 CK_ULONG count) {
    return guardedCall("C_GetAttributeValue", sessionTarget(session),
                       [&](Library& l) { return calls::getAttributeValue(l, session, object, attributes, count); });
}

EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                                 CK_ULONG count) {
    return guardedCall("C_SetAttributeValue", sessionTarget(session),
                       [&](Library& l) { return calls::setAttributeValue(l, session, object, attributes, count); });
}

EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    return guardedCall("C_FindObjectsInit", sessionTarget(session),
                       [&](Library& l) { return calls::findObjectsInit(l, session, attributes, count); });
}

// Passes guardedCall a second function that ends the session's search, used when the call fails.
// Callers that never call C_FindObjectsFinal after a failure would otherwise leave the search open
// in that session.
EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max, CK_ULONG_PTR found) {
    return guardedCall(
        "C_FindObjects", sessionTarget(session),
        [&](Library& l) { return calls::findObjects(l, session, objects, max, found); },
        [&](Library& l) { calls::endFind(l, session); });
}

EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) {
    return guardedCall("C_FindObjectsFinal", sessionTarget(session),
                       [&](Library& l) { return calls::findObjectsFinal(l, session); });
}

// ---- RSA operations ----------------------------------------------------------

#define OPERATION_ENTRIES(Name, Kind)                                                                              \
    EXPORT CK_RV C_##Name##Init(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {    \
        return guardedCall("C_" #Name "Init", sessionTarget(session),                                              \
                           [&](Library& l) { return calls::operationInit(l, Kind, session, mechanism, key); });    \
    }

// Each line makes one Init function; this one becomes C_SignInit, which calls operationInit with
// the Sign kind. The preprocessor builds both the exported name and the name given to the guard
// from the same word, so they cannot drift apart. The word must match the spelling used in the
// function list at the end.
OPERATION_ENTRIES(Sign, OperationKind::Sign)
OPERATION_ENTRIES(Verify, OperationKind::Verify)
OPERATION_ENTRIES(Encrypt, OperationKind::Encrypt)
OPERATION_ENTRIES(Decrypt, OperationKind::Decrypt)

EXPORT CK_RV C_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR signature,
                    CK_ULONG_PTR signatureLen) {
    // One-shot signing. A null signature pointer asks for the length and keeps the operation
    // active, so the usual pair of calls after one C_SignInit is a length query followed by the
    // real signature.
    return guardedCall("C_Sign", sessionTarget(session), [&](Library& l) {
        return calls::operationOneShot(l, OperationKind::Sign, session, data, dataLen, signature, signatureLen);
    });
}

// Adds a part to the session's sign operation. No signature bytes appear before C_SignFinal, and
// the memory in use grows with the input.
EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLen) {
    return guardedCall("C_SignUpdate", sessionTarget(session),
                       [&](Library& l) { return calls::operationUpdate(l, OperationKind::Sign, session, part, partLen); });
}

EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLen) {
    return guardedCall("C_SignFinal", sessionTarget(session), [&](Library& l) {
        return calls::operationFinal(l, OperationKind::Sign, session, signature, signatureLen);
    });
}

// The signature is an input here, so there is no length query and no second try: once an active
// verification has been found, the call ends it, whether the signature fits or not.
EXPORT CK_RV C_Verify(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR signature,
                      CK_ULONG signatureLen) {
    return guardedCall("C_Verify", sessionTarget(session),
                       [&](Library& l) { return calls::verifyOneShot(l, session, data, dataLen, signature, signatureLen); });
}

EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLen) {
    return guardedCall("C_VerifyUpdate", sessionTarget(session), [&](Library& l) {
        return calls::operationUpdate(l, OperationKind::Verify, session, part, partLen);
    });
}

// Checks the signature against the parts gathered by C_VerifyUpdate. Like C_Verify it uses the
// operation up, so the next check needs a new C_VerifyInit.
EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG signatureLen) {
    return guardedCall("C_VerifyFinal", sessionTarget(session),
                       [&](Library& l) { return calls::verifyFinal(l, session, signature, signatureLen); });
}

EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR out,
                       CK_ULONG_PTR outLen) {
    return guardedCall("C_Encrypt", sessionTarget(session), [&](Library& l) {
        return calls::operationOneShot(l, OperationKind::Encrypt, session, data, dataLen, out, outLen);
    });
}

// Shares the one-shot path with C_Encrypt, but the length query costs more: the plaintext length
// is known only after decrypting, so query and real call each do the private-key work.
EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR out,
                       CK_ULONG_PTR outLen) {
    return guardedCall("C_Decrypt", sessionTarget(session), [&](Library& l) {
        return calls::operationOneShot(l, OperationKind::Decrypt, session, data, dataLen, out, outLen);
    });
}

// RSA needs the whole input: the Update calls collect it and give out nothing.
#define COLLECTING_UPDATE(Name, Kind)                                                                              \
    EXPORT CK_RV C_##Name##Update(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLen, CK_BYTE_PTR,     \
                                  CK_ULONG_PTR outLen) {                                                          \
        return guardedCall("C_" #Name "Update", sessionTarget(session), [&](Library& l) -> CK_RV {                 \
            if (!outLen) return CKR_ARGUMENTS_BAD;                                                                 \
            const CK_RV rv = calls::operationUpdate(l, Kind, session, part, partLen);                              \
            if (rv == CKR_OK) *outLen = 0;                                                                         \
            return rv;                                                                                             \
        });                                                                                                        \
    }                                                                                                              \
    EXPORT CK_RV C_##Name##Final(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {               \
        return guardedCall("C_" #Name "Final", sessionTarget(session),                                             \
                           [&](Library& l) { return calls::operationFinal(l, Kind, session, out, outLen); });     \
    }

// Makes C_EncryptUpdate and C_EncryptFinal, and the next line the same pair for decryption. Update
// reports an output length of 0 on success, so a caller that advances its output by that length
// stays correct; the whole result comes from Final. A null length pointer in Update is refused
// before the operation is touched, so the operation goes on, while a null part with a length ends
// it.
COLLECTING_UPDATE(Encrypt, OperationKind::Encrypt)
COLLECTING_UPDATE(Decrypt, OperationKind::Decrypt)

EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR) {
    // Digests are not offered as operations of their own. The five digest functions exist because
    // the standard list has a place for each, and callers may call through any of them without
    // testing for null.
    return notSupported("C_DigestInit", sessionTarget(session));
}
EXPORT CK_RV C_Digest(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return notSupported("C_Digest", sessionTarget(session));
}
EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG) {
    return notSupported("C_DigestUpdate", sessionTarget(session));
}
EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE) {
    return notSupported("C_DigestKey", sessionTarget(session));
}
EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG_PTR) {
    return notSupported("C_DigestFinal", sessionTarget(session));
}
// Recovery of data from a signature is not offered; signatures are made and checked through the
// plain Sign and Verify functions.
EXPORT CK_RV C_SignRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return notSupported("C_SignRecoverInit", sessionTarget(session));
}
EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return notSupported("C_SignRecover", sessionTarget(session));
}
EXPORT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return notSupported("C_VerifyRecoverInit", sessionTarget(session));
}
EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return notSupported("C_VerifyRecover", sessionTarget(session));
}
// The four combined functions would run two operations on the same data. Here a caller has to make
// two separate calls.
EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return notSupported("C_DigestEncryptUpdate", sessionTarget(session));
}
EXPORT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return notSupported("C_DecryptDigestUpdate", sessionTarget(session));
}
EXPORT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return notSupported("C_SignEncryptUpdate", sessionTarget(session));
}
EXPORT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return notSupported("C_DecryptVerifyUpdate", sessionTarget(session));
}
// Secret keys cannot be generated; C_GenerateKeyPair is the one generating function that does
// work.
EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,
                           CK_OBJECT_HANDLE_PTR) {
    return notSupported("C_GenerateKey", sessionTarget(session));
}

EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR publicTemplate,
                               CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                               CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
    // May take seconds for a large key. The work lets go of the library lock meanwhile, so calls
    // in other threads continue, and a C_Finalize made during it waits. The new handles are for
    // the caller to use only when the result is CKR_OK.
    return guardedCall("C_GenerateKeyPair", sessionTarget(session), [&](Library& l) {
        return calls::generateKeyPair(l, session, mechanism, publicTemplate, publicCount, privateTemplate, privateCount,
                                      publicKey, privateKey);
    });
}

// Keys cannot be wrapped, unwrapped or derived through this library; the three functions from here
// on answer with the same result.
EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                       CK_ULONG_PTR) {
    return notSupported("C_WrapKey", sessionTarget(session));
}
EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                         CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return notSupported("C_UnwrapKey", sessionTarget(session));
}
EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                         CK_OBJECT_HANDLE_PTR) {
    return notSupported("C_DeriveKey", sessionTarget(session));
}

// The session is looked up first, so a bad handle is reported as such and only a valid session
// gets the answer that seeding is not supported. The seed bytes are ignored.
EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG) {
    return guardedCall("C_SeedRandom", sessionTarget(session), [&](Library& l) -> CK_RV {
        Session* found = nullptr;
        const CK_RV rv = findSession(l, session, found);
        return rv != CKR_OK ? rv : CKR_RANDOM_SEED_NOT_SUPPORTED;
    });
}

EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG length) {
    return guardedCall("C_GenerateRandom", sessionTarget(session),
                       [&](Library& l) { return calls::generateRandom(l, session, out, length); });
}

// A leftover of parallel functions in PKCS#11. Once past the guard the answer is fixed, and the
// session handle is not looked up; C_CancelFunction below does the same.
EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE session) {
    return guardedCall("C_GetFunctionStatus", sessionTarget(session),
                       [](Library&) -> CK_RV { return CKR_FUNCTION_NOT_PARALLEL; });
}

EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE session) {
    return guardedCall("C_CancelFunction", sessionTarget(session),
                       [](Library&) -> CK_RV { return CKR_FUNCTION_NOT_PARALLEL; });
}

// ---- The vendor calls ---------------------------------------------------------

EXPORT CK_RV C_TVL_SetTokenLabel(CK_SESSION_HANDLE session, CK_BYTE_PTR label, CK_ULONG labelLen) {
    return guardedCall("C_TVL_SetTokenLabel", sessionTarget(session),
                       [&](Library& l) { return calls::vendorSetTokenLabel(l, session, label, labelLen); });
}

// Takes the SO PIN together with the new user PIN in one call, unlike C_InitPIN, which is given no
// SO PIN.
EXPORT CK_RV C_TVL_UnblockUserPIN(CK_SESSION_HANDLE session, CK_BYTE_PTR soPin, CK_ULONG soPinLen,
                                  CK_BYTE_PTR newPin, CK_ULONG newPinLen) {
    return guardedCall("C_TVL_UnblockUserPIN", sessionTarget(session),
                       [&](Library& l) { return calls::unblockUserPin(l, session, soPin, soPinLen, newPin, newPinLen); });
}

// Unlike C_InitToken, the flag comes first, the slot second, and the remaining values travel in a
// parameter structure.
EXPORT CK_RV C_TVL_InitToken(CK_BYTE nsh1Flag, CK_SLOT_ID slot, CK_TVL_INIT_TOKEN_PARAMS* params) {
    return guardedCall("C_TVL_InitToken", slotTarget(slot),
                       [&](Library& l) { return calls::vendorInitToken(l, nsh1Flag, slot, params); });
}

EXPORT CK_RV C_TVL_LoadCert(CK_SESSION_HANDLE session, CK_BYTE_PTR path, CK_BYTE_PTR password, CK_ULONG passwordLen) {
    return guardedCall("C_TVL_LoadCert", sessionTarget(session),
                       [&](Library& l) { return calls::vendorLoadCert(l, session, path, password, passwordLen); });
}

EXPORT CK_RV C_TVL_GetSerialNumber(CK_SLOT_ID slot, CK_BYTE_PTR serial) {
    return guardedCall("C_TVL_GetSerialNumber", slotTarget(slot),
                       [&](Library& l) { return calls::vendorGetSerialNumber(l, slot, serial); });
}

EXPORT CK_RV C_TVL_RefreshTokenFlag(CK_SLOT_ID slot) {
    return guardedCall("C_TVL_RefreshTokenFlag", slotTarget(slot),
                       [&](Library& l) { return calls::vendorRefreshTokenFlag(l, slot); });
}

// Same login as C_Login, but a wrong PIN is answered with the number of attempts left, from 1 to
// 14. A result of 3 after a wrong PIN thus means three more tries, so callers must not treat this
// result like that of C_Login.
EXPORT CK_RV C_TVL_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen) {
    return guardedCall("C_TVL_Login", sessionTarget(session),
                       [&](Library& l) { return calls::login(l, session, user, pin, pinLen, true); });
}

// Fills the same token-info structure as C_GetTokenInfo, with a selector ahead of the slot. Both
// are plain integers, so the compiler will not notice if they are swapped.
EXPORT CK_RV C_TVL_GetPinMinMax(CK_ULONG selector, CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    return guardedCall("C_TVL_GetPinMinMax", slotTarget(slot),
                       [&](Library& l) { return calls::vendorGetPinMinMax(l, selector, slot, info); });
}

EXPORT CK_RV C_TVL_FindPriPubKey(CK_SESSION_HANDLE session, CK_ULONG direction, CK_ULONG keyIndex, CK_BYTE_PTR pair) {
    return guardedCall("C_TVL_FindPriPubKey", sessionTarget(session),
                       [&](Library& l) { return calls::vendorFindPriPubKey(l, session, direction, keyIndex, pair); });
}

EXPORT CK_RV C_TVL_IsTokenReady(CK_SLOT_ID slot, CK_VOID_PTR reserved) {
    return guardedCall("C_TVL_IsTokenReady", slotTarget(slot),
                       [&](Library& l) { return calls::vendorIsTokenReady(l, slot, reserved); });
}

// ---- The list ----------------------------------------------------------------

namespace {

// Fills the list by member name. The order of the ENTRY lines therefore does not matter: a
// function's position comes from the structure's declaration. A new function needs its member in
// the structure and its line here.
CK_TVL_FUNCTION_LIST makeFunctionList() {
    // The braces set the whole structure to zero, so an entry forgotten below would be a null
    // pointer and not a random address.
    CK_TVL_FUNCTION_LIST list{};
    CK_FUNCTION_LIST& s = list.standard;
    s.version = {2, 20};
#define ENTRY(name) s.name = name;
    ENTRY(C_Initialize) ENTRY(C_Finalize) ENTRY(C_GetInfo) ENTRY(C_GetFunctionList) ENTRY(C_GetSlotList)
    ENTRY(C_GetSlotInfo) ENTRY(C_GetTokenInfo) ENTRY(C_GetMechanismList) ENTRY(C_GetMechanismInfo)
    ENTRY(C_InitToken) ENTRY(C_InitPIN) ENTRY(C_SetPIN) ENTRY(C_OpenSession) ENTRY(C_CloseSession)
    ENTRY(C_CloseAllSessions) ENTRY(C_GetSessionInfo) ENTRY(C_GetOperationState) ENTRY(C_SetOperationState)
    ENTRY(C_Login) ENTRY(C_Logout) ENTRY(C_CreateObject) ENTRY(C_CopyObject) ENTRY(C_DestroyObject)
    ENTRY(C_GetObjectSize) ENTRY(C_GetAttributeValue) ENTRY(C_SetAttributeValue) ENTRY(C_FindObjectsInit)
    ENTRY(C_FindObjects) ENTRY(C_FindObjectsFinal) ENTRY(C_EncryptInit) ENTRY(C_Encrypt) ENTRY(C_EncryptUpdate)
    ENTRY(C_EncryptFinal) ENTRY(C_DecryptInit) ENTRY(C_Decrypt) ENTRY(C_DecryptUpdate) ENTRY(C_DecryptFinal)
    ENTRY(C_DigestInit) ENTRY(C_Digest) ENTRY(C_DigestUpdate) ENTRY(C_DigestKey) ENTRY(C_DigestFinal)
    ENTRY(C_SignInit) ENTRY(C_Sign) ENTRY(C_SignUpdate) ENTRY(C_SignFinal) ENTRY(C_SignRecoverInit)
    ENTRY(C_SignRecover) ENTRY(C_VerifyInit) ENTRY(C_Verify) ENTRY(C_VerifyUpdate) ENTRY(C_VerifyFinal)
    ENTRY(C_VerifyRecoverInit) ENTRY(C_VerifyRecover) ENTRY(C_DigestEncryptUpdate) ENTRY(C_DecryptDigestUpdate)
    ENTRY(C_SignEncryptUpdate) ENTRY(C_DecryptVerifyUpdate) ENTRY(C_GenerateKey) ENTRY(C_GenerateKeyPair)
    ENTRY(C_WrapKey) ENTRY(C_UnwrapKey) ENTRY(C_DeriveKey) ENTRY(C_SeedRandom) ENTRY(C_GenerateRandom)
    ENTRY(C_GetFunctionStatus) ENTRY(C_CancelFunction) ENTRY(C_WaitForSlotEvent)
#undef ENTRY
    list.C_TVL_SetTokenLabel = C_TVL_SetTokenLabel;
    // ENTRY writes into the standard part. The vendor members belong to the outer structure and
    // are assigned one by one.
    list.C_TVL_UnblockUserPIN = C_TVL_UnblockUserPIN;
    list.C_TVL_InitToken = C_TVL_InitToken;
    list.C_TVL_LoadCert = C_TVL_LoadCert;
    list.C_TVL_GetSerialNumber = C_TVL_GetSerialNumber;
    list.C_TVL_RefreshTokenFlag = C_TVL_RefreshTokenFlag;
    list.C_TVL_Login = C_TVL_Login;
    list.C_TVL_GetPinMinMax = C_TVL_GetPinMinMax;
    list.C_TVL_FindPriPubKey = C_TVL_FindPriPubKey;
    list.C_TVL_IsTokenReady = C_TVL_IsTokenReady;
    return list;
}

// Made as the library loads (as the library's state is): a fork during
// another thread's first call must not find it half made.
CK_TVL_FUNCTION_LIST functions = makeFunctionList();

} // namespace

// Needs neither C_Initialize nor the lock, because the list is complete once the library has
// loaded. That lets an application fetch it first and call C_Initialize through it. The pointer
// leads to static storage shared by all callers, so nobody may free it, and it is valid while the
// library stays loaded.
EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (!list) return CKR_ARGUMENTS_BAD;
    // The vendor entries follow the standard list, so callers that know the
    // extended list read them through the same pointer.
    *list = &functions.standard;
    return CKR_OK;
}
