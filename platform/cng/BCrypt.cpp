/*
 * Hands out one fixed RSA handle, the address of a static byte, so an open allocates nothing and a
 * close merely compares; a mutex guards the failures that opens use up.
 */
#include "BCrypt.h"

#include <atomic>
#include <mutex>

#include "u16.h"

namespace {
std::mutex faultLock;
NTSTATUS injectedStatus = STATUS_SUCCESS;
int injectedCount = 0;
// The address of this object serves as the opaque RSA algorithm handle.
const char rsaAlgorithm = 'R';
} // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE *phAlgorithm, LPCWSTR pszAlgId,
                                     LPCWSTR pszImplementation, ULONG dwFlags) {
    if (phAlgorithm == nullptr || pszAlgId == nullptr)
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> guard(faultLock);
        // Null arguments have been refused by now, but the name is still unchecked, so an
        // unsupported one uses up a failure too. After FailNextOpens(status, 2) the third open
        // behaves normally.
        if (injectedCount > 0) {
            --injectedCount;
            return injectedStatus;
        }
    }
    if (pszImplementation != nullptr || dwFlags != 0 || !u16::Equal(pszAlgId, u"RSA"))
        return STATUS_NOT_SUPPORTED;
    *phAlgorithm = const_cast<char *>(&rsaAlgorithm);
    return STATUS_SUCCESS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG) {
    return hAlgorithm == &rsaAlgorithm ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

namespace bcrypt_test {
void FailNextOpens(NTSTATUS status, int count) {
    std::lock_guard<std::mutex> guard(faultLock);
    injectedStatus = status;
    injectedCount = count;
}
} // namespace bcrypt_test
