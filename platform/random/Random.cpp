/*
 * Implements the three provider calls on top of OpenSSL's RAND_bytes. The handle carries no state:
 * acquiring hands out one fixed marker, the other calls compare against it, and releasing frees
 * nothing. Each call consults the shared fault plan before it looks at its arguments, so an
 * injected failure wins over a parameter error.
 */
#include "Random.h"

#include <mutex>

#include <openssl/rand.h>

#include "FaultPlan.h"
#include "KeptThroughExit.h"
#include "LastError.h"

namespace {

// Only the verify-context kind of handle exists; its value is a marker.
constexpr HCRYPTPROV kVerifyContext = 0x52414E44;

// Held around every use of Faults(), since calls from different threads share the one plan.
std::mutex faultLock;

// Lives through the process's exit: other threads may still draw random
// bytes while it ends (see KeptThroughExit.h).
lifetime::KeptThroughExit<FaultPlan<random_test::Call, DWORD>> keptFaults;

FaultPlan<random_test::Call, DWORD> &Faults() { return keptFaults.Get(); }

bool Injected(random_test::Call call) {
    std::lock_guard<std::mutex> guard(faultLock);
    DWORD error = 0;
    if (!Faults().Take(call, error))
        return false;
    SetLastError(error);
    return true;
}

} // namespace

BOOL CryptAcquireContextW(HCRYPTPROV *phProv, LPCWSTR container, LPCWSTR provider,
                          DWORD provType, DWORD flags) {
    if (Injected(random_test::Call::Acquire))
        return FALSE;
    // The flags are compared as a whole, so CRYPT_VERIFYCONTEXT combined with another bit is
    // refused too.
    if (phProv == nullptr || container != nullptr || provider != nullptr ||
        provType != PROV_RSA_FULL || flags != CRYPT_VERIFYCONTEXT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phProv = kVerifyContext;
    return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE *pbBuffer) {
    if (Injected(random_test::Call::Generate))
        return FALSE;
    // A null buffer passes only with length zero, which then skips RAND_bytes and succeeds.
    if (hProv != kVerifyContext || (pbBuffer == nullptr && dwLen != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwLen != 0 && RAND_bytes(pbBuffer, static_cast<int>(dwLen)) != 1) {
        SetLastError(ERROR_FUNCTION_FAILED);
        return FALSE;
    }
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD) {
    if (Injected(random_test::Call::Release))
        return FALSE;
    if (hProv != kVerifyContext) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

namespace random_test {
void FailCall(Call call, int count, int skip) {
    std::lock_guard<std::mutex> guard(faultLock);
    // The same code as a real RAND_bytes failure, so a caller of CryptGenRandom sees no
    // difference.
    Faults().Fail(call, ERROR_FUNCTION_FAILED, count, skip);
}
void ClearFailures() {
    std::lock_guard<std::mutex> guard(faultLock);
    Faults().Clear();
}
} // namespace random_test
