// The utility's one way to the token: the vendor's PKCS#11 library, loaded at
// run time, with one method per library call.
//
// Every method passes its arguments through, writes an entry, an error and an
// exit line to the trace log, and returns the library's CK_RV unchanged. It
// never throws and never shows anything; callers turn a CK_RV into words.
//
// The object is shared by the user-interface thread and the workers. Each
// method holds one process-wide lock for the duration of its library call, so
// two calls never run inside the library at the same time.
#ifndef TOVRIK_CRYPTOKI_H
#define TOVRIK_CRYPTOKI_H

#include "tvl_pkcs11.h"

#include <wx/string.h>

#include <cstddef>

// The bytes a token's label field holds (the label of CK_TOKEN_INFO).
constexpr std::size_t kTokenLabelBytes = sizeof(CK_TOKEN_INFO{}.label);

namespace pkcs11 {
class Module;
}

class TovrikCryptoki {
public:
    // Loads vexopkcs11.so from the program folder, or the module that
    // TOVRIK_PKCS11_MODULE names. Whether that worked is for
    // CheckCryptokiLibrary to tell.
    TovrikCryptoki();
    // Loads the module at modulePath.
    explicit TovrikCryptoki(const wxString& modulePath);
    // Unloads the library. Never calls C_Finalize: the application decides
    // on which of its ending roads the library is finalized.
    virtual ~TovrikCryptoki();

    TovrikCryptoki(const TovrikCryptoki&) = delete;
    TovrikCryptoki& operator=(const TovrikCryptoki&) = delete;

    // True when the library is loaded.
    bool CheckCryptokiLibrary();
    // Fetches the function list: CKR_GENERAL_ERROR when the library has no
    // C_GetFunctionList, CKR_FUNCTION_FAILED when it hands out no list.
    CK_RV CheckFunctionList();

    CK_RV Initialize();
    CK_RV Finalize();
    CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slotList, CK_ULONG_PTR count);
    CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info);
    CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info);
    // serial receives a NUL-terminated ASCII text; the caller's buffer must
    // hold TVL_SERIAL_BUFFER_SIZE bytes.
    CK_RV GetTokenSerial(CK_SLOT_ID slot, char* serial);
    // info's ulMinPinLen and ulMaxPinLen receive the SO PIN length range.
    CK_RV GetSOPINLengthRange(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info);
    // The buffers that params points to must live until the call returns.
    CK_RV InitializeToken(CK_BYTE nsh1Flag, CK_SLOT_ID slot, CK_TVL_INIT_TOKEN_PARAMS params);
    // The same call with its label and PINs given as texts: they are
    // converted with the checks of every other call, and params' text
    // pointers and lengths are filled from them. The label goes in UTF-8,
    // cut at a character boundary to what the token's label field holds
    // (kTokenLabelBytes). A PIN that does not fit its buffer or holds a
    // character above U+00FF is refused with CKR_ARGUMENTS_BAD before the
    // library is called.
    CK_RV InitializeToken(CK_BYTE nsh1Flag, CK_SLOT_ID slot, const wxString& label,
                          const wxString& userPIN, const wxString& soPIN,
                          CK_TVL_INIT_TOKEN_PARAMS params);
    CK_RV SetPIN(CK_SESSION_HANDLE session, const wxString& oldPIN, const wxString& newPIN);
    // The label goes in UTF-8 with its length in bytes.
    CK_RV ChangeTokenName(CK_SESSION_HANDLE session, const wxString& label);
    CK_RV UnblockUserPIN(CK_SESSION_HANDLE session, const wxString& soPIN,
                         const wxString& newUserPIN);
    CK_RV RefreshTokenFlag(CK_SLOT_ID slot);
    // CKR_OK when the token is ready.
    CK_RV IsTokenReady(CK_SLOT_ID slot);
    // Always a read-write session without notification.
    CK_RV OpenSession(CK_SLOT_ID slot, CK_SESSION_HANDLE_PTR session);
    CK_RV CloseSession(CK_SESSION_HANDLE session);
    CK_RV CloseAllSessions(CK_SLOT_ID slot);
    // Logs in through the vendor's login call, which reports retries left.
    CK_RV LogIn(CK_USER_TYPE userType, CK_SESSION_HANDLE session, const wxString& pin);
    CK_RV LogOut(CK_SESSION_HANDLE session);
    // Init, FindObjects and Final in one; a failed search is not finalized.
    CK_RV FindObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG count,
                      CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxObjects, CK_ULONG_PTR found);
    CK_RV CreateCryptoObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR pTemplate,
                             CK_ULONG count, CK_OBJECT_HANDLE_PTR object);
    CK_RV DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
    CK_RV SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                            CK_ATTRIBUTE_PTR pTemplate, CK_ULONG count);
    CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                            CK_ATTRIBUTE_PTR pTemplate, CK_ULONG count);
    // direction 0: keyIndex is a private key's index; 1: a public key's.
    CK_RV GetKeyPairIndex(CK_SESSION_HANDLE session, CK_ULONG direction, CK_ULONG keyIndex,
                          CK_BYTE_PTR pairIndex);
    CK_RV LoadCertificate(CK_SESSION_HANDLE session, const wxString& file,
                          const wxString& password);

    // The name of rv for trace lines; vendorCodes names the vendor's results.
    wxString GetReturnValueName(CK_RV rv, bool vendorCodes) const;

private:
    pkcs11::Module* library;
    CK_TVL_FUNCTION_LIST* functionList;
};

#endif
