/*
 * BCrypt.h - the one algorithm-provider call the key records make.
 *
 * The provider only holds the RSA algorithm handle; it never computes with
 * it (the token does the RSA work). The handle is an opaque token of ours.
 * Tests can make the next opens fail with a chosen NTSTATUS.
 */
#ifndef TOVRIK_BCRYPT_H
#define TOVRIK_BCRYPT_H

#include "cng.h"

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE *phAlgorithm, LPCWSTR pszAlgId,
                                     LPCWSTR pszImplementation, ULONG dwFlags);
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG dwFlags);

namespace bcrypt_test {
// The next `count` opens answer `status` without handing out a handle.
void FailNextOpens(NTSTATUS status, int count);
} // namespace bcrypt_test

#endif
