/*
 * MemProtect.h - in-process encryption and page locking of secrets.
 *
 * CryptProtectMemory/CryptUnprotectMemory encrypt a buffer in place for this
 * process only: AES-256 over 16-byte blocks with a random key made once per
 * process and kept in locked memory (wiped at exit). VirtualLock and
 * VirtualUnlock keep pages out of swap with mlock; unlocking a region that
 * was not locked fails with ERROR_NOT_LOCKED as on the platform. Failures set
 * the thread's last error. Tests can make chosen calls fail.
 */
#ifndef TOVRIK_MEM_PROTECT_H
#define TOVRIK_MEM_PROTECT_H

#include "cng.h"

BOOL CryptProtectMemory(void *pDataIn, DWORD cbDataIn, DWORD dwFlags);
BOOL CryptUnprotectMemory(void *pDataIn, DWORD cbDataIn, DWORD dwFlags);
BOOL VirtualLock(void *lpAddress, std::size_t dwSize);
BOOL VirtualUnlock(void *lpAddress, std::size_t dwSize);
void SecureZeroMemory(void *p, std::size_t size);

namespace memprotect_test {
enum class Call { Protect, Unprotect, Lock, Unlock };
// The next `count` calls of `call` fail with `error` after `skip` successful ones.
void FailCall(Call call, DWORD error, int count = 1, int skip = 0);
void ClearFailures();
// Whether [p, p+size) is currently locked through VirtualLock.
bool IsLocked(const void *p, std::size_t size);
} // namespace memprotect_test

#endif
