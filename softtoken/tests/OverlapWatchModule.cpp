// vexopkcs11_watch.so, a module for tests only: it stands in front of
// vexopkcs11.so, hands out the same extended function list with every entry
// passed through a watch, and notes in the token's journal any call that
// enters while a call from another thread is still inside. Tests of a
// caller that must never call the token from two threads at once load this
// module in place of the token (TOVRIK_PKCS11_MODULE) and look for the notes.
#include "tvl_pkcs11.h"

#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Watch {
    std::mutex mutex;
    int callsInside = 0;
    const char* lastFunction = "";
    long lastThread = 0;
};

Watch& watch() {
    static Watch instance;
    return instance;
}

long currentThread() { return long(::syscall(SYS_gettid)); }

// One line appended to the journal of the token folder in use, in the
// journal's own layout; one write, so that lines of several writers stay whole.
void note(const std::string& text) {
    const char* folder = std::getenv("VEXOTOKEN_DIR");
    if (!folder || !*folder) return;
    const int fd = ::open((std::string(folder) + "/journal").c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    const std::string line =
        text + "\tpid=" + std::to_string(::getpid()) + "\tthread=" + std::to_string(currentThread()) + '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(fd, line.data(), line.size());
    ::close(fd);
}

// Marks one call as inside the token for its lifetime.
class Inside {
public:
    explicit Inside(const char* function) {
        const long me = currentThread();
        std::lock_guard<std::mutex> guard(watch().mutex);
        Watch& w = watch();
        if (w.callsInside > 0 && w.lastThread != me)
            note(std::string("OVERLAP\t") + function + "\tthread=" + std::to_string(me) + "\twhile\t" +
                 w.lastFunction + "\tthread=" + std::to_string(w.lastThread));
        ++w.callsInside;
        w.lastFunction = function;
        w.lastThread = me;
    }
    ~Inside() {
        std::lock_guard<std::mutex> guard(watch().mutex);
        --watch().callsInside;
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
};

CK_TVL_FUNCTION_LIST* real = nullptr;
CK_TVL_FUNCTION_LIST watched;

// Each entry of the watched list: the same entry of the real list, inside a watch.
#define WATCH_ENTRY(part, name)                                     \
    watched.part name = [](auto... arguments) -> CK_RV {            \
        const Inside inside(#name);                                 \
        return real->part name(arguments...);                       \
    };
#define STANDARD(name) WATCH_ENTRY(standard., name)
#define VENDOR(name) WATCH_ENTRY(, name)

CK_RV GetWatchedList(CK_FUNCTION_LIST_PTR_PTR list);

bool load() {
    void* token = ::dlopen(VEXOPKCS11_PATH, RTLD_NOW | RTLD_LOCAL);
    const auto getList = token ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(token, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (!getList || getList(&list) != CKR_OK || !list) return false;
    real = reinterpret_cast<CK_TVL_FUNCTION_LIST*>(list);
    watched = *real;
    watched.standard.C_GetFunctionList = GetWatchedList;
    STANDARD(C_Initialize) STANDARD(C_Finalize) STANDARD(C_GetInfo) STANDARD(C_GetSlotList)
    STANDARD(C_GetSlotInfo) STANDARD(C_GetTokenInfo) STANDARD(C_GetMechanismList) STANDARD(C_GetMechanismInfo)
    STANDARD(C_InitToken) STANDARD(C_InitPIN) STANDARD(C_SetPIN) STANDARD(C_OpenSession) STANDARD(C_CloseSession)
    STANDARD(C_CloseAllSessions) STANDARD(C_GetSessionInfo) STANDARD(C_GetOperationState)
    STANDARD(C_SetOperationState) STANDARD(C_Login) STANDARD(C_Logout) STANDARD(C_CreateObject)
    STANDARD(C_CopyObject) STANDARD(C_DestroyObject) STANDARD(C_GetObjectSize) STANDARD(C_GetAttributeValue)
    STANDARD(C_SetAttributeValue) STANDARD(C_FindObjectsInit) STANDARD(C_FindObjects) STANDARD(C_FindObjectsFinal)
    STANDARD(C_EncryptInit) STANDARD(C_Encrypt) STANDARD(C_EncryptUpdate) STANDARD(C_EncryptFinal)
    STANDARD(C_DecryptInit) STANDARD(C_Decrypt) STANDARD(C_DecryptUpdate) STANDARD(C_DecryptFinal)
    STANDARD(C_DigestInit) STANDARD(C_Digest) STANDARD(C_DigestUpdate) STANDARD(C_DigestKey) STANDARD(C_DigestFinal)
    STANDARD(C_SignInit) STANDARD(C_Sign) STANDARD(C_SignUpdate) STANDARD(C_SignFinal) STANDARD(C_SignRecoverInit)
    STANDARD(C_SignRecover) STANDARD(C_VerifyInit) STANDARD(C_Verify) STANDARD(C_VerifyUpdate)
    STANDARD(C_VerifyFinal) STANDARD(C_VerifyRecoverInit) STANDARD(C_VerifyRecover) STANDARD(C_DigestEncryptUpdate)
    STANDARD(C_DecryptDigestUpdate) STANDARD(C_SignEncryptUpdate) STANDARD(C_DecryptVerifyUpdate)
    STANDARD(C_GenerateKey) STANDARD(C_GenerateKeyPair) STANDARD(C_WrapKey) STANDARD(C_UnwrapKey)
    STANDARD(C_DeriveKey) STANDARD(C_SeedRandom) STANDARD(C_GenerateRandom) STANDARD(C_GetFunctionStatus)
    STANDARD(C_CancelFunction) STANDARD(C_WaitForSlotEvent)
    VENDOR(C_TVL_SetTokenLabel) VENDOR(C_TVL_UnblockUserPIN) VENDOR(C_TVL_InitToken) VENDOR(C_TVL_LoadCert)
    VENDOR(C_TVL_GetSerialNumber) VENDOR(C_TVL_RefreshTokenFlag) VENDOR(C_TVL_Login) VENDOR(C_TVL_GetPinMinMax)
    VENDOR(C_TVL_FindPriPubKey) VENDOR(C_TVL_IsTokenReady)
    return true;
}

CK_RV GetWatchedList(CK_FUNCTION_LIST_PTR_PTR list) {
    static const bool loaded = load();
    if (!list) return CKR_ARGUMENTS_BAD;
    if (!loaded) return CKR_GENERAL_ERROR;
    *list = &watched.standard;
    return CKR_OK;
}

} // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    return GetWatchedList(list);
}
