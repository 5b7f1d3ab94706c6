// The token's calls, one function per PKCS#11 entry point, grouped by the
// manager that owns them. The entry points (EntryPoints.cpp) lock the library,
// journal the call and hand over here; nothing here locks or journals, and
// the RSA work lets go of the lock through Library::unlocked.
#pragma once

#include "Library.h"

namespace softtoken::calls {

// Slots and tokens (SlotCalls.cpp)
CK_RV getSlotList(Library&, CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count);
CK_RV getSlotInfo(Library&, CK_SLOT_ID, CK_SLOT_INFO_PTR);
CK_RV getTokenInfo(Library&, CK_SLOT_ID, CK_TOKEN_INFO_PTR);
CK_RV getMechanismList(Library&, CK_SLOT_ID, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count);
CK_RV getMechanismInfo(Library&, CK_SLOT_ID, CK_MECHANISM_TYPE, CK_MECHANISM_INFO_PTR);
CK_RV initToken(Library&, CK_SLOT_ID, CK_UTF8CHAR_PTR soPin, CK_ULONG soPinLen, CK_UTF8CHAR_PTR label);

// Sessions (SessionCalls.cpp)
CK_RV openSession(Library&, CK_SLOT_ID, CK_FLAGS, CK_SESSION_HANDLE_PTR);
CK_RV closeSession(Library&, CK_SESSION_HANDLE);
CK_RV closeAllSessions(Library&, CK_SLOT_ID);
CK_RV getSessionInfo(Library&, CK_SESSION_HANDLE, CK_SESSION_INFO_PTR);

// Login state and PINs (LoginCalls.cpp)
// `vendorResults`: wrong PINs answer with the attempts left (1..14) instead of CKR_PIN_INCORRECT.
CK_RV login(Library&, CK_SESSION_HANDLE, CK_USER_TYPE, const CK_BYTE* pin, CK_ULONG pinLen, bool vendorResults);
CK_RV logout(Library&, CK_SESSION_HANDLE);
CK_RV initPin(Library&, CK_SESSION_HANDLE, const CK_BYTE* pin, CK_ULONG pinLen);
CK_RV setPin(Library&, CK_SESSION_HANDLE, const CK_BYTE* oldPin, CK_ULONG oldLen, const CK_BYTE* newPin,
             CK_ULONG newLen);
CK_RV unblockUserPin(Library&, CK_SESSION_HANDLE, const CK_BYTE* soPin, CK_ULONG soPinLen, const CK_BYTE* newPin,
                     CK_ULONG newPinLen);

// Objects (ObjectCalls.cpp)
CK_RV createObject(Library&, CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR);
CK_RV copyObject(Library&, CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR);
CK_RV destroyObject(Library&, CK_SESSION_HANDLE, CK_OBJECT_HANDLE);
CK_RV getObjectSize(Library&, CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR);
CK_RV getAttributeValue(Library&, CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG);
CK_RV setAttributeValue(Library&, CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG);
CK_RV findObjectsInit(Library&, CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG);
CK_RV findObjects(Library&, CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG max, CK_ULONG_PTR found);
CK_RV findObjectsFinal(Library&, CK_SESSION_HANDLE);
// Ends the session's search, if any. A failed C_FindObjects ends it: the
// vendor's callers never call C_FindObjectsFinal after one.
void endFind(Library&, CK_SESSION_HANDLE);

// Keys in storage (ObjectCalls.cpp): the objects of one operation enter the
// card together or not at all.
struct NewObject {
    KeyMaterial attributes;
    CK_OBJECT_HANDLE* handleOut = nullptr;
    // A public certificate left out when the card, or an earlier object of
    // the same operation, already holds a public certificate of its value.
    bool unlessHeld = false;
};
CK_RV storeObjects(Library&, Session&, std::vector<NewObject>& objects);
// The attributes of a visible object, or CKR_OBJECT_HANDLE_INVALID. A token
// object's secret parts are not among them (they are sealed on the card).
CK_RV visibleObject(Library&, const Session&, CK_OBJECT_HANDLE, const AttributeMap*& attributes);
// All attributes of a visible object, its secret parts opened with the token
// key of the login (see openObject for the results).
CK_RV openVisibleObject(Library&, const Session&, CK_OBJECT_HANDLE, KeyMaterial& attributes);

// RSA and random (CryptoCalls.cpp)
enum class OperationKind { Sign, Verify, Encrypt, Decrypt };
CK_RV operationInit(Library&, OperationKind, CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);
// One-shot: data in, result out (with the length pass and CKR_BUFFER_TOO_SMALL).
CK_RV operationOneShot(Library&, OperationKind, CK_SESSION_HANDLE, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                       CK_ULONG_PTR outLen);
CK_RV operationUpdate(Library&, OperationKind, CK_SESSION_HANDLE, CK_BYTE_PTR part, CK_ULONG partLen);
CK_RV operationFinal(Library&, OperationKind, CK_SESSION_HANDLE, CK_BYTE_PTR out, CK_ULONG_PTR outLen);
CK_RV verifyOneShot(Library&, CK_SESSION_HANDLE, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR signature,
                    CK_ULONG signatureLen);
CK_RV verifyFinal(Library&, CK_SESSION_HANDLE, CK_BYTE_PTR signature, CK_ULONG signatureLen);
CK_RV generateKeyPair(Library&, CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR publicTemplate,
                      CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                      CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey);
CK_RV generateRandom(Library&, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG);

// The ten vendor calls (VendorCalls.cpp)
CK_RV vendorSetTokenLabel(Library&, CK_SESSION_HANDLE, CK_BYTE_PTR label, CK_ULONG labelLen);
CK_RV vendorInitToken(Library&, CK_BYTE nsh1Flag, CK_SLOT_ID, const CK_TVL_INIT_TOKEN_PARAMS*);
CK_RV vendorLoadCert(Library&, CK_SESSION_HANDLE, CK_BYTE_PTR path, CK_BYTE_PTR password, CK_ULONG passwordLen);
CK_RV vendorGetSerialNumber(Library&, CK_SLOT_ID, CK_BYTE_PTR serial);
CK_RV vendorRefreshTokenFlag(Library&, CK_SLOT_ID);
CK_RV vendorGetPinMinMax(Library&, CK_ULONG selector, CK_SLOT_ID, CK_TOKEN_INFO_PTR);
CK_RV vendorFindPriPubKey(Library&, CK_SESSION_HANDLE, CK_ULONG direction, CK_ULONG keyIndex, CK_BYTE_PTR pair);
CK_RV vendorIsTokenReady(Library&, CK_SLOT_ID, CK_VOID_PTR reserved);

// Shared helpers
// Copies `text` into a fixed PKCS#11 text field, padded with blanks.
void padText(CK_UTF8CHAR* field, std::size_t size, const void* text, std::size_t length);
CK_FLAGS tokenFlags(const Card&);
// Slot checks common to the slot-based calls: CKR_SLOT_ID_INVALID, CKR_TOKEN_NOT_PRESENT.
CK_RV cardForSlot(Library&, CK_SLOT_ID, const Card*& card);

} // namespace softtoken::calls
