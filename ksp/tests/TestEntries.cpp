// Entries of the provider's test variant only: they let the router harness
// reach the login road before the key operations that use it, and look at
// the PIN cache. The library that ships has none of them.
#include "EntryFrame.h"
#include "KspRecords.h"
#include "Login.h"
#include "ProcessObjects.h"

using namespace ksp;

KSP_EXPORT SECURITY_STATUS VexoKspTestLogin(NCRYPT_PROV_HANDLE hProvider, DWORD dwFlags) try {
    if (!IsValidProvider(hProvider))
        return NTE_INVALID_HANDLE;
    return Login(AsProvider(hProvider), dwFlags);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT uint32_t VexoKspTestDialogActive() { return Process().pinManager.dialogActive; }

KSP_EXPORT uint32_t VexoKspTestCachedPins() {
    std::lock_guard<std::recursive_mutex> guard(Process().pinManager.cs);
    return static_cast<uint32_t>(Process().pinManager.EntryCount());
}
