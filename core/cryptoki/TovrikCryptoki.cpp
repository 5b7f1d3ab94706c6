/*
 * Wraps the PKCS#11 library in methods that take wxString texts and return the library's result.
 * The constructor loads the module, CheckFunctionList fetches its function list, and until that
 * has succeeded the wrappers of library functions answer CKR_CRYPTOKI_NOT_INITIALIZED. A call
 * passes through CallEntry, which picks the function from the standard or the vendor part of the
 * list, and CallLocked, which holds one process-wide lock. MethodTrace logs entry, exit and
 * failures around it, and SecretBuffer holds PINs and passwords for just the length of a call.
 */
#include "TovrikCryptoki.h"

#include "ModulePath.h"
#include "Pkcs11Module.h"
#include "ReturnValueNames.h"
#include "TextConversion.h"
#include "TraceLog.h"


#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include <string.h>  // explicit_bzero

namespace {

// One lock for every wrapper object: the library itself was initialized
// without locking callbacks, so the process must never be inside it twice.
std::mutex& LibraryLock()
{
    // A local static is built on first use, and the language makes that safe between threads, so
    // wrapper objects created early can rely on it.
    static std::mutex lock;
    return lock;
}

// Calls one library function while holding the library lock. A hole in the
// list is answered instead of followed.
template <typename Function, typename... Args>
CK_RV CallLocked(Function function, Args&&... args)
{
    if (function == nullptr)
        return CKR_FUNCTION_NOT_SUPPORTED;
    // The lock covers a single library call. std::mutex is not recursive, so a function called
    // here must not come back through CallLocked on the same thread.
    std::lock_guard<std::mutex> lock(LibraryLock());
    return function(std::forward<Args>(args)...);
}

// Calls an entry point of the standard list.
template <typename Entry, typename... Args>
CK_RV CallEntry(const CK_TVL_FUNCTION_LIST* list, Entry CK_FUNCTION_LIST::*entry,
                Args&&... args)
{
    // The list is null until CheckFunctionList has stored one, so this test must come before the
    // member pointer is applied.
    if (list == nullptr)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    // The class in the member pointer chooses the overload: &CK_FUNCTION_LIST::C_Login style names
    // come here and are looked up in the embedded standard list.
    return CallLocked(list->standard.*entry, std::forward<Args>(args)...);
}

// Calls one of the vendor's entry points after the standard list.
template <typename Entry, typename... Args>
CK_RV CallEntry(const CK_TVL_FUNCTION_LIST* list, Entry CK_TVL_FUNCTION_LIST::*entry,
                Args&&... args)
{
    if (list == nullptr)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    return CallLocked(list->*entry, std::forward<Args>(args)...);
}

// The entry and exit lines around one wrapper method, and its error line.
class MethodTrace {
public:
    explicit MethodTrace(const char* method) : method(method)
    {
        // Written on construction, so a method has to create its trace before any other log line
        // it writes; for LogIn the line reads "TovrikCryptoki::LogIn() - ENTER".
        traceLog.Write(Line("ENTER").c_str(), true);
    }
    // The destructor runs after the return value is computed, so the error line stands before EXIT
    // on every way out of the method.
    ~MethodTrace() { traceLog.Write(Line("EXIT").c_str(), true); }
    MethodTrace(const MethodTrace&) = delete;
    MethodTrace& operator=(const MethodTrace&) = delete;

    // Writes the error line for a failed call of entryPoint; returns rv.
    CK_RV Result(const char* entryPoint, CK_RV rv, bool vendorCodes = false)
    {
        // Success leaves no line of its own. vendorCodes changes only the logged name: a result of
        // 5 reads TVL_CKR_PIN_RETRIES_05 with it and as the standard CKR_GENERAL_ERROR without it.
        // The number goes back unchanged, so a method can return this call directly.
        if (rv != CKR_OK) {
            const std::string text = std::string("\t") + entryPoint + " ERROR: ";
            traceLog.WriteString(text.c_str(), ReturnValueName(rv, vendorCodes), true);
        }
        return rv;
    }

private:
    std::string Line(const char* event) const
    {
        return std::string("TovrikCryptoki::") + method + "() - " + event;
    }

    // Only the pointer is kept, so the name must outlive the trace; the callers pass string
    // literals.
    const char* method;
};

// A zeroed stack buffer for a secret text that is wiped again when the call
// is over, so PINs and passwords do not linger in freed stack memory.
template <std::size_t Size>
struct SecretBuffer {
    SecretBuffer() = default;
    // A plain memset of an object about to die may be optimized away; explicit_bzero may not.
    ~SecretBuffer() { explicit_bzero(bytes, sizeof bytes); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    // Converts a PIN or password; false when it does not fit or is not
    // Latin-1, in which case the library must not be called with it.
    bool Fill(const wxString& text, TextEnd end = TextEnd::Counted)
    {
        return TextToLatin1Buffer(text, bytes, Size, end);
    }

    CK_BYTE bytes[Size];
};

}  // namespace

// When no default path can be found the string is empty, Load refuses it as not absolute, and the
// object exists without a library.
TovrikCryptoki::TovrikCryptoki() : TovrikCryptoki(wxString::FromUTF8(DefaultModulePath())) {}

TovrikCryptoki::TovrikCryptoki(const wxString& modulePath)
    : library(new pkcs11::Module), functionList(nullptr)
{
    // A failed load is reported by CheckCryptokiLibrary.
    library->Load(modulePath.utf8_string());
}

TovrikCryptoki::~TovrikCryptoki()
{
    // Closing the library leaves the pointers in functionList dangling, so no call may follow.
    // C_Finalize is not sent from here; a caller that wants it uses Finalize first.
    delete library;
}

bool TovrikCryptoki::CheckCryptokiLibrary()
{
    MethodTrace trace("CheckCryptokiLibrary");
    const bool loaded = library->IsLoaded();
    if (!loaded)
        traceLog.Write("\tERROR: PKCS module has not been loaded.", true);
    return loaded;
}

// Has to succeed before the wrappers below can reach the library. It may be repeated, and each
// time the stored list is replaced by what the library hands out.
CK_RV TovrikCryptoki::CheckFunctionList()
{
    MethodTrace trace("CheckFunctionList");

    // Null both when no module is loaded and when the symbol found belongs to a library the module
    // links, so either case ends as CKR_GENERAL_ERROR.
    const CK_C_GetFunctionList getFunctionList = library->GetFunctionList();
    if (getFunctionList == nullptr)
        return trace.Result("C_GetFunctionList", CKR_GENERAL_ERROR);

    // The vendor list begins with the standard one, so the library hands
    // out its extended list through the standard call. What the call
    // returns does not matter: only whether a list came back.
    CK_FUNCTION_LIST_PTR list = functionList != nullptr ? &functionList->standard : nullptr;
    // list goes in holding the result of an earlier check, or null the first time. A library that
    // leaves the pointer alone therefore keeps the old list, and on a first call ends in
    // CKR_FUNCTION_FAILED.
    CallLocked(getFunctionList, &list);
    // The cast holds only while standard is the first member of CK_TVL_FUNCTION_LIST.
    functionList = reinterpret_cast<CK_TVL_FUNCTION_LIST*>(list);
    if (functionList == nullptr)
        return trace.Result("C_GetFunctionList", CKR_FUNCTION_FAILED);
    return CKR_OK;
}

CK_RV TovrikCryptoki::Initialize()
{
    MethodTrace trace("Initialize");
    // The null argument tells the library that it will not be entered by several threads at once,
    // a promise that LibraryLock keeps.
    return trace.Result("C_Initialize",
                        CallEntry(functionList, &CK_FUNCTION_LIST::C_Initialize, nullptr));
}

CK_RV TovrikCryptoki::Finalize()
{
    MethodTrace trace("Finalize");
    return trace.Result("C_Finalize",
                        CallEntry(functionList, &CK_FUNCTION_LIST::C_Finalize, nullptr));
}

// With a null slotList the library only writes the number of slots to count. Otherwise count must
// come in as the room in slotList and goes out as the number written.
CK_RV TovrikCryptoki::GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slotList,
                                  CK_ULONG_PTR count)
{
    MethodTrace trace("GetSlotList");
    return trace.Result("C_GetSlotList", CallEntry(functionList, &CK_FUNCTION_LIST::C_GetSlotList,
                                                   tokenPresent, slotList, count));
}

CK_RV TovrikCryptoki::GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info)
{
    MethodTrace trace("GetSlotInfo");
    return trace.Result("C_GetSlotInfo",
                        CallEntry(functionList, &CK_FUNCTION_LIST::C_GetSlotInfo, slot, info));
}

CK_RV TovrikCryptoki::GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    MethodTrace trace("GetTokenInfo");
    return trace.Result("C_GetTokenInfo",
                        CallEntry(functionList, &CK_FUNCTION_LIST::C_GetTokenInfo, slot, info));
}

// No length is handed over, so the caller's buffer must be large enough for whatever serial the
// library writes.
CK_RV TovrikCryptoki::GetTokenSerial(CK_SLOT_ID slot, char* serial)
{
    MethodTrace trace("GetTokenSerial");
    return trace.Result("C_TVL_GetSerialNumber",
                        CallEntry(functionList, &CK_TVL_FUNCTION_LIST::C_TVL_GetSerialNumber, slot,
                                  reinterpret_cast<CK_BYTE_PTR>(serial)));
}

CK_RV TovrikCryptoki::GetSOPINLengthRange(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    MethodTrace trace("GetSOPINLengthRange");
    const CK_ULONG soPinSelector = 1;
    // The selector stands before the slot here, unlike in the calls around it. Both are plain
    // integers, so swapping them would still compile.
    return trace.Result("C_TVL_GetPinMinMax",
                        CallEntry(functionList, &CK_TVL_FUNCTION_LIST::C_TVL_GetPinMinMax,
                                  soPinSelector, slot, info));
}

// params is a copy, so the library gets the address of this method's own structure. The texts it
// points to are not copied and must stay valid until the call returns.
CK_RV TovrikCryptoki::InitializeToken(CK_BYTE nsh1Flag, CK_SLOT_ID slot,
                                      CK_TVL_INIT_TOKEN_PARAMS params)
{
    MethodTrace trace("InitializeToken");
    traceLog.WriteNumber("\tNSH1 Flag = ", nsh1Flag, "%d", true);
    return trace.Result("C_TVL_InitToken",
                        CallEntry(functionList, &CK_TVL_FUNCTION_LIST::C_TVL_InitToken, nsh1Flag,
                                  slot, &params),
                        true);
}

CK_RV TovrikCryptoki::InitializeToken(CK_BYTE nsh1Flag, CK_SLOT_ID slot, const wxString& label,
                                      const wxString& userPIN, const wxString& soPIN,
                                      CK_TVL_INIT_TOKEN_PARAMS params)
{
    // A label that fits the buffer goes; the token keeps of it what fits its
    // label field and drops the rest. Cut it there here, so that the token
    // never splits a character.
    CK_BYTE labelBytes[TVL_LABEL_BUFFER_SIZE];
    SecretBuffer<TVL_PIN_BUFFER_SIZE> userBytes;
    SecretBuffer<TVL_PIN_BUFFER_SIZE> soBytes;
    // The first conversion only tests that the whole label fits; the second overwrites it with the
    // shortened one. The chain stops at the first failure, so the library never sees a
    // half-prepared set of arguments.
    if (!TextToUtf8Buffer(label, labelBytes, sizeof labelBytes, TextEnd::Terminated) ||
        !TextToUtf8Buffer(Utf8Prefix(label, kTokenLabelBytes), labelBytes, sizeof labelBytes,
                          TextEnd::Terminated) ||
        !userBytes.Fill(userPIN) || !soBytes.Fill(soPIN)) {
        // The trace is made only on this path: on the normal path the other overload writes ENTER
        // and EXIT, and a trace for the whole method would log both twice.
        MethodTrace trace("InitializeToken");
        return trace.Result("C_TVL_InitToken", CKR_ARGUMENTS_BAD, true);
    }
    params.pLabel = labelBytes;
    params.pUserPin = userBytes.bytes;
    // Latin-1 uses one byte per character, so the character count is also the byte count: "sé12"
    // is 4 of each, where UTF-8 would need 5 bytes.
    params.ulUserPinLen = userPIN.length();
    params.pSoPin = soBytes.bytes;
    params.ulSoPinLen = soPIN.length();
    // The pointers in params lead to this method's local buffers, which live until the inner call
    // has returned and are then wiped.
    return InitializeToken(nsh1Flag, slot, params);
}

CK_RV TovrikCryptoki::SetPIN(CK_SESSION_HANDLE session, const wxString& oldPIN,
                             const wxString& newPIN)
{
    MethodTrace trace("SetPIN");
    SecretBuffer<TVL_PIN_BUFFER_SIZE> oldBytes;
    SecretBuffer<TVL_PIN_BUFFER_SIZE> newBytes;
    // Both PINs must convert before the library is called; one that doesn't fit ends here and uses
    // up no attempt on the token.
    if (!oldBytes.Fill(oldPIN) || !newBytes.Fill(newPIN))
        return trace.Result("C_SetPIN", CKR_ARGUMENTS_BAD);
    return trace.Result("C_SetPIN", CallEntry(functionList, &CK_FUNCTION_LIST::C_SetPIN, session,
                                              oldBytes.bytes, CK_ULONG(oldPIN.length()),
                                              newBytes.bytes, CK_ULONG(newPIN.length())));
}

CK_RV TovrikCryptoki::ChangeTokenName(CK_SESSION_HANDLE session, const wxString& label)
{
    MethodTrace trace("ChangeTokenName");
    CK_BYTE labelBytes[TVL_LABEL_BUFFER_SIZE];
    if (!TextToUtf8Buffer(label, labelBytes, sizeof labelBytes, TextEnd::Terminated))
        return trace.Result("C_TVL_SetTokenLabel", CKR_ARGUMENTS_BAD);
    // The label goes as UTF-8, so its length is counted in bytes and not in characters: "Cartão"
    // has 6 characters but 7 bytes.
    return trace.Result("C_TVL_SetTokenLabel",
                        CallEntry(functionList, &CK_TVL_FUNCTION_LIST::C_TVL_SetTokenLabel,
                                  session, labelBytes, CK_ULONG(Utf8Length(label))));
}

CK_RV TovrikCryptoki::UnblockUserPIN(CK_SESSION_HANDLE session, const wxString& soPIN,
                                     const wxString& newUserPIN)
{
    MethodTrace trace("UnblockUserPIN");
    SecretBuffer<TVL_PIN_BUFFER_SIZE> soBytes;
    SecretBuffer<TVL_PIN_BUFFER_SIZE> newBytes;
    if (!soBytes.Fill(soPIN) || !newBytes.Fill(newUserPIN))
        return trace.Result("C_TVL_UnblockUserPIN", CKR_ARGUMENTS_BAD, true);
    // Results are logged by the vendor's names, since this call can answer with the retry numbers
    // 1 to 14.
    return trace.Result("C_TVL_UnblockUserPIN",
                        CallEntry(functionList, &CK_TVL_FUNCTION_LIST::C_TVL_UnblockUserPIN,
                                  session, soBytes.bytes, CK_ULONG(soPIN.length()),
                                  newBytes.bytes, CK_ULONG(newUserPIN.length())),
                        true);
}

CK_RV TovrikCryptoki::RefreshTokenFlag(CK_SLOT_ID slot)
{
    MethodTrace trace("RefreshTokenFlag");
    return trace.Result("C_TVL_RefreshTokenFlag",
                        CallEntry(functionList, &CK_TVL_FUNCTION_LIST::C_TVL_RefreshTokenFlag,
                                  slot));
}

// The answer is the return value itself: CKR_OK means ready, and any other value is passed on and
// also logged as an error.
CK_RV TovrikCryptoki::IsTokenReady(CK_SLOT_ID slot)
{
    MethodTrace trace("IsTokenReady");
    return trace.Result("C_TVL_IsTokenReady",
                        CallEntry(functionList, &CK_TVL_FUNCTION_LIST::C_TVL_IsTokenReady, slot,
                                  nullptr));
}

CK_RV TovrikCryptoki::OpenSession(CK_SLOT_ID slot, CK_SESSION_HANDLE_PTR session)
{
    MethodTrace trace("OpenSession");
    // PKCS#11 requires the serial flag in every session. The read-write flag is needed because
    // changes such as SetPIN and CreateCryptoObject go through these sessions.
    const CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    // The two nulls stand for the notification callback and its data, so the library never calls
    // back into the program while the lock is held.
    return trace.Result("C_OpenSession",
                        CallEntry(functionList, &CK_FUNCTION_LIST::C_OpenSession, slot, flags,
                                  nullptr, nullptr, session));
}

CK_RV TovrikCryptoki::CloseSession(CK_SESSION_HANDLE session)
{
    MethodTrace trace("CloseSession");
    return trace.Result("C_CloseSession",
                        CallEntry(functionList, &CK_FUNCTION_LIST::C_CloseSession, session));
}

CK_RV TovrikCryptoki::CloseAllSessions(CK_SLOT_ID slot)
{
    MethodTrace trace("CloseAllSessions");
    return trace.Result("C_CloseAllSessions",
                        CallEntry(functionList, &CK_FUNCTION_LIST::C_CloseAllSessions, slot));
}

// The user type is logged before the PIN is converted, so the log names it even for a PIN that is
// refused without a library call.
CK_RV TovrikCryptoki::LogIn(CK_USER_TYPE userType, CK_SESSION_HANDLE session,
                            const wxString& pin)
{
    MethodTrace trace("LogIn");
    // The PIN itself is never traced.
    if (userType == CKU_SO)
        traceLog.Write("\tUser Type = CKU_SO", true);
    else if (userType == CKU_USER)
        traceLog.Write("\tUser Type = CKU_USER", true);
    else
        traceLog.WriteNumber("\tUser Type = ",
                             static_cast<int>(static_cast<std::uint32_t>(userType)), "%08X", true);

    SecretBuffer<TVL_PIN_BUFFER_SIZE> pinBytes;
    if (!pinBytes.Fill(pin))
        return trace.Result("C_TVL_Login", CKR_ARGUMENTS_BAD, true);
    // With vendor names switched on, a result of 3 is logged as TVL_CKR_PIN_RETRIES_03 instead of
    // by its standard name.
    return trace.Result("C_TVL_Login",
                        CallEntry(functionList, &CK_TVL_FUNCTION_LIST::C_TVL_Login, session,
                                  userType, pinBytes.bytes, CK_ULONG(pin.length())),
                        true);
}

CK_RV TovrikCryptoki::LogOut(CK_SESSION_HANDLE session)
{
    MethodTrace trace("LogOut");
    return trace.Result("C_Logout", CallEntry(functionList, &CK_FUNCTION_LIST::C_Logout, session));
}

// Runs a whole search in one call: start, one fetch of at most maxObjects handles, end. Matches
// beyond that are not fetched, so a found equal to maxObjects may mean that there are more. The
// attributes in pTemplate must all match, and a count of 0 matches every object the session can
// see.
CK_RV TovrikCryptoki::FindObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR pTemplate,
                                  CK_ULONG count, CK_OBJECT_HANDLE_PTR objects,
                                  CK_ULONG maxObjects, CK_ULONG_PTR found)
{
    MethodTrace trace("FindObjects");
    CK_RV rv = CallEntry(functionList, &CK_FUNCTION_LIST::C_FindObjectsInit, session, pTemplate,
                         count);
    // Without a started search there is nothing to end, and neither objects nor found has been
    // written, so the caller must look at the result first.
    if (rv != CKR_OK)
        return trace.Result("C_FindObjectsInit", rv);
    // Only a search that ran is finalized; a failed C_FindObjects goes
    // straight back to the caller.
    rv = CallEntry(functionList, &CK_FUNCTION_LIST::C_FindObjects, session, objects, maxObjects,
                   found);
    if (rv != CKR_OK)
        return trace.Result("C_FindObjects", rv);
    // The result of ending the search is the result of the method: an error here is returned even
    // though objects and found are already filled.
    return trace.Result("C_FindObjectsFinal",
                        CallEntry(functionList, &CK_FUNCTION_LIST::C_FindObjectsFinal, session));
}

// object receives the new handle and is meaningful only when the result is CKR_OK.
CK_RV TovrikCryptoki::CreateCryptoObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR pTemplate,
                                         CK_ULONG count, CK_OBJECT_HANDLE_PTR object)
{
    MethodTrace trace("CreateCryptoObject");
    return trace.Result("C_CreateObject", CallEntry(functionList, &CK_FUNCTION_LIST::C_CreateObject,
                                                    session, pTemplate, count, object));
}

CK_RV TovrikCryptoki::DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object)
{
    MethodTrace trace("DestroyObject");
    return trace.Result("C_DestroyObject", CallEntry(functionList,
                                                     &CK_FUNCTION_LIST::C_DestroyObject, session,
                                                     object));
}

CK_RV TovrikCryptoki::SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                        CK_ATTRIBUTE_PTR pTemplate, CK_ULONG count)
{
    MethodTrace trace("SetAttributeValue");
    return trace.Result("C_SetAttributeValue",
                        CallEntry(functionList, &CK_FUNCTION_LIST::C_SetAttributeValue, session,
                                  object, pTemplate, count));
}

// The library writes into pTemplate. An entry with a null pValue gets only its length, so a caller
// that doesn't know the size asks twice: first for the length, then with a buffer of that size.
CK_RV TovrikCryptoki::GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                        CK_ATTRIBUTE_PTR pTemplate, CK_ULONG count)
{
    MethodTrace trace("GetAttributeValue");
    return trace.Result("C_GetAttributeValue",
                        CallEntry(functionList, &CK_FUNCTION_LIST::C_GetAttributeValue, session,
                                  object, pTemplate, count));
}

CK_RV TovrikCryptoki::GetKeyPairIndex(CK_SESSION_HANDLE session, CK_ULONG direction,
                                      CK_ULONG keyIndex, CK_BYTE_PTR pairIndex)
{
    MethodTrace trace("GetKeyPairIndex");
    // direction and keyIndex have the same integer type, so their order is not checked by the
    // compiler. The answer is written through pairIndex, which must point to storage of the
    // caller's.
    return trace.Result("C_TVL_FindPriPubKey",
                        CallEntry(functionList, &CK_TVL_FUNCTION_LIST::C_TVL_FindPriPubKey,
                                  session, direction, keyIndex, pairIndex));
}

CK_RV TovrikCryptoki::LoadCertificate(CK_SESSION_HANDLE session, const wxString& file,
                                      const wxString& password)
{
    MethodTrace trace("LoadCertificate");
    // Only the password sits in a wiping buffer; the path is no secret.
    CK_BYTE pathBytes[TVL_PATH_BUFFER_SIZE];
    SecretBuffer<TVL_PASSWORD_BUFFER_SIZE> passwordBytes;
    // A cut path would open another file, and a cut password would make a
    // correct password look wrong: refuse both instead.
    if (!PathToFileNameBuffer(file, pathBytes, sizeof pathBytes) || !passwordBytes.Fill(password))
        return trace.Result("C_TVL_LoadCert", CKR_ARGUMENTS_BAD);
    // The path goes without a length, so the library has to find its end in the bytes, while the
    // password is counted, one Latin-1 byte per character.
    return trace.Result("C_TVL_LoadCert",
                        CallEntry(functionList, &CK_TVL_FUNCTION_LIST::C_TVL_LoadCert, session,
                                  pathBytes, passwordBytes.bytes, CK_ULONG(password.length())));
}

wxString TovrikCryptoki::GetReturnValueName(CK_RV rv, bool vendorCodes) const
{
    // Uses the same table as the trace log, so a name obtained here matches the logged one when
    // vendorCodes is the same.
    return ReturnValueName(rv, vendorCodes);
}
