/*
 * Random.h - random bytes for the provider (the platform's CryptGenRandom
 * family) from OpenSSL. Tests can make chosen calls fail.
 */
#ifndef TOVRIK_RANDOM_H
#define TOVRIK_RANDOM_H

#include "cng.h"

typedef ULONG_PTR HCRYPTPROV;

BOOL CryptAcquireContextW(HCRYPTPROV *phProv, LPCWSTR container, LPCWSTR provider,
                          DWORD provType, DWORD flags);
BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE *pbBuffer);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);

namespace random_test {
enum class Call { Acquire, Generate, Release };
// The next `count` calls of `call` fail after `skip` successful ones.
void FailCall(Call call, int count = 1, int skip = 0);
void ClearFailures();
} // namespace random_test

#endif
