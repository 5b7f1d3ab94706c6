/*
 * CryptokiLibrary.h - the process-wide binding of the token's PKCS#11
 * library and the one table that turns its results into provider statuses.
 *
 * The library is the PKCS#11 module beside the provider (vexopkcs11.so in
 * the provider's own folder) unless TOVRIK_PKCS11_MODULE names another one,
 * loaded by the loader the utility uses too (absolute path only, the
 * module's own C_GetFunctionList). It is loaded and initialized once,
 * never finalized or unloaded.
 *
 * A PKCS#11 library serves the process that called C_Initialize, not the
 * children it forks: a forked child initializes it again, once, before its
 * first call through this object.
 */
#ifndef KSP_CRYPTOKI_LIBRARY_H
#define KSP_CRYPTOKI_LIBRARY_H

#include <atomic>
#include <mutex>

#include "DebugClass.h"
#include "Pkcs11Module.h"
#include "cng.h"
#include "tvl_pkcs11.h"

namespace ksp {

class CryptokiLibrary {
public:
    CryptokiLibrary();
    CryptokiLibrary(const CryptokiLibrary &) = delete;
    CryptokiLibrary &operator=(const CryptokiLibrary &) = delete;

    // True when the library is loaded, its list fetched and C_Initialize done
    // (in this process).
    bool Ready() {
        FollowFork();
        return ready_;
    }
    CK_TVL_FUNCTION_LIST *FunctionList() {
        FollowFork();
        return functionList_;
    }
    CK_FUNCTION_LIST *Standard() { return &FunctionList()->standard; }

    // Called in the child of a fork, which has only the one thread.
    void ForgetParent();

private:
    bool LoadFunctionList();
    void FollowFork() {
        if (forked_.load(std::memory_order_acquire))
            InitializeInChild();
    }
    void InitializeInChild();

    pkcs11::Module module_;
    CK_C_GetFunctionList getFunctionList_ = nullptr;
    CK_RV lastResult_ = CKR_OK;
    CK_TVL_FUNCTION_LIST *functionList_ = nullptr;
    DebugClass log_{false};
    bool ready_ = false;
    std::atomic<bool> forked_{false}; // C_Initialize is still due in this child
    std::mutex childInitialization_;
};

// Where the PKCS#11 module is looked for; empty when the provider's own
// folder cannot be told (a bare name is never searched for).
std::string Pkcs11ModulePath();

// The fixed CK_RV -> status table; every value not listed gives NTE_FAIL.
SECURITY_STATUS CkrToSecurityStatus(CK_RV rv);

} // namespace ksp

#endif
