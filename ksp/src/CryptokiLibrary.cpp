/*
 * Loads the PKCS#11 module and keeps it initialized for the current process. The constructor finds
 * the path, loads the module, fetches its function list and calls C_Initialize; a step that fails
 * is logged and leaves ready_ false. After a fork, ForgetParent only sets forked_, and the next
 * Ready() or FunctionList() call runs InitializeInChild, which initializes again and clears the
 * mark. Callers must see Ready() return true before they use the function list.
 */
#include "CryptokiLibrary.h"

#include <cstdlib>
#include <string>

#include "ForkChild.h"

namespace ksp {

namespace {
constexpr const char *kModuleFileName = "vexopkcs11.so";

// Any address inside this library tells dladdr where the library lies.
void AnchorInThisLibrary() {}
} // namespace

// An override that is set but empty counts as not set. The file name is appended without a
// separator, so the folder must come with its trailing slash.
std::string Pkcs11ModulePath() {
    if (const char *overridePath = std::getenv("TOVRIK_PKCS11_MODULE");
        overridePath != nullptr && *overridePath != '\0')
        return overridePath;
    const std::string folder = pkcs11::FolderOfAddress(reinterpret_cast<void *>(&AnchorInThisLibrary));
    return folder.empty() ? std::string() : folder + kModuleFileName;
}

CryptokiLibrary::CryptokiLibrary() {
    module_.Keep();
    if (!module_.Load(Pkcs11ModulePath())) {
        log_.WriteLogLine("Failed to load PKCS#11 Library.\n");
        return;
    }
    log_.WriteLogLine("PKCS#11 library loaded successfully");
    if (!LoadFunctionList()) {
        log_.WriteLogLine("Failed to retrieve middleware function list.");
        return;
    }
    log_.WriteLogLine("PKCS#11 library function list retrieved");
    // Our token locks internally, so no locking arguments are passed even
    // though entries run on several threads.
    const CK_RV rv = functionList_->standard.C_Initialize(nullptr);
    // C_Initialize counts once per process, so if another component has already called it, the
    // module is usable and this is a success.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        log_.WriteLogLine("Failed to intialize PKCS middleware.");
        return;
    }
    log_.WriteLogLine("PKCS#11 library initialized successfully");
    ready_ = true;
}

void CryptokiLibrary::ForgetParent() {
    LockWasFreeAtFork(childInitialization_);
    // Nothing is initialized here; a child that never uses the token does not call the module.
    forked_.store(true, std::memory_order_release);
}

void CryptokiLibrary::InitializeInChild() {
    std::lock_guard<std::mutex> guard(childInitialization_);
    // Two threads can both see the mark and come here. The second waits for the lock and finds the
    // mark cleared; without this test it would initialize again.
    if (!forked_.load(std::memory_order_acquire))
        return; // another thread of the child came first
    // A module that was not ready in the parent is not tried again in the child.
    if (ready_) {
        // Another component of the child may have initialized it already.
        const CK_RV rv = functionList_->standard.C_Initialize(nullptr);
        ready_ = rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
        log_.WriteLogLine(ready_ ? "PKCS#11 library initialized in a forked process"
                                 : "Failed to initialize the PKCS#11 library in a forked process.");
    }
    // Cleared last: a thread that reads false here also sees the new ready_, and cannot reach the
    // module before C_Initialize is done. It is cleared after a failure too, so the child does not
    // retry.
    forked_.store(false, std::memory_order_release);
}

bool CryptokiLibrary::LoadFunctionList() {
    getFunctionList_ = module_.GetFunctionList();
    if (getFunctionList_ == nullptr) {
        log_.WriteLogLine("Failed to get function list");
        return false;
    }
    log_.WriteLogLine("Get Function List success");
    CK_FUNCTION_LIST_PTR list = nullptr;
    lastResult_ = getFunctionList_(&list);
    // A call that reports success but gives no list is a failure too. functionList_ is set only
    // past this test.
    if (lastResult_ != CKR_OK || list == nullptr) {
        log_.WriteLogLine("Failed to load function list");
        return false;
    }
    // The vendor's list carries the ten vendor entries after the standard ones.
    functionList_ = reinterpret_cast<CK_TVL_FUNCTION_LIST *>(list);
    log_.WriteLogLine("Load Function List success");
    return true;
}

// The results mix negative NTE_ codes with positive Win32 errors: CKR_PIN_INCORRECT gives
// ERROR_LOGON_FAILURE, which is 1326. Callers must test for a status other than 0, not for one
// below 0.
SECURITY_STATUS CkrToSecurityStatus(CK_RV rv) {
    struct Row {
        CK_RV rv;
        SECURITY_STATUS status;
    };
    static const Row table[] = {
        {CKR_OK, 0},
        {CKR_CANCEL, ERROR_CANCELLED},
        {CKR_HOST_MEMORY, NTE_NO_MEMORY},
        {CKR_DEVICE_MEMORY, NTE_NO_MEMORY},
        {CKR_SLOT_ID_INVALID, NTE_INVALID_PARAMETER},
        {CKR_ATTRIBUTE_TYPE_INVALID, NTE_INVALID_PARAMETER},
        {CKR_ATTRIBUTE_VALUE_INVALID, NTE_INVALID_PARAMETER},
        {CKR_DATA_INVALID, NTE_INVALID_PARAMETER},
        {CKR_DATA_LEN_RANGE, NTE_INVALID_PARAMETER},
        {CKR_MECHANISM_INVALID, NTE_INVALID_PARAMETER},
        {CKR_MECHANISM_PARAM_INVALID, NTE_INVALID_PARAMETER},
        {CKR_PIN_INVALID, NTE_INVALID_PARAMETER},
        {CKR_PIN_LEN_RANGE, NTE_INVALID_PARAMETER},
        {CKR_TEMPLATE_INCOMPLETE, NTE_INVALID_PARAMETER},
        {CKR_TEMPLATE_INCONSISTENT, NTE_INVALID_PARAMETER},
        {CKR_FUNCTION_FAILED, ERROR_FUNCTION_FAILED},
        {CKR_ARGUMENTS_BAD, ERROR_BAD_ARGUMENTS},
        {CKR_ATTRIBUTE_READ_ONLY, NTE_PERM},
        {CKR_ATTRIBUTE_SENSITIVE, NTE_PERM},
        {CKR_USER_NOT_LOGGED_IN, NTE_PERM},
        {CKR_DEVICE_ERROR, NTE_INTERNAL_ERROR},
        {CKR_FUNCTION_NOT_SUPPORTED, NTE_NOT_SUPPORTED},
        {CKR_KEY_HANDLE_INVALID, NTE_INVALID_HANDLE},
        {CKR_OBJECT_HANDLE_INVALID, NTE_INVALID_HANDLE},
        {CKR_SESSION_HANDLE_INVALID, NTE_INVALID_HANDLE},
        {CKR_PIN_INCORRECT, ERROR_LOGON_FAILURE},
        {CKR_PIN_LOCKED, ERROR_ACCOUNT_DISABLED},
    };
    for (const Row &row : table)
        if (row.rv == rv)
            return row.status;
    return NTE_FAIL;
}

} // namespace ksp
