// The engine's private OpenSSL library context. Keeping our own context means
// the providers we need (legacy ciphers for old PKCS#12 files) never leak into
// the host program's own use of OpenSSL.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>

namespace softtoken::crypto::detail {

// Created on first use (thread-safe) with the default and legacy providers.
// Only when OpenSSL itself is broken is it not ready; every entry point then
// fails instead of falling back to the host's context.
bool contextReady();
OSSL_LIB_CTX* libraryContext();

// Digests fetched once from the private context; null only when not ready.
const EVP_MD* sha1();
const EVP_MD* sha256();

// A key context for building or generating RSA keys in the private context.
// The host may have made an engine its default for RSA (OpenSSL's PKCS#11
// engine does); asked for "RSA" by name, OpenSSL would hand such a context to
// the engine, whose method cannot build our keys. Asked for by the algorithm's
// object identifier, the key management comes from our own providers.
EVP_PKEY_CTX* newRsaKeyContext();

// Makes the private context this thread's default for the guard's lifetime,
// for OpenSSL calls that take no context argument (PKCS#12 parsing).
class ScopedDefaultContext {
public:
    ScopedDefaultContext();
    ~ScopedDefaultContext();
    ScopedDefaultContext(const ScopedDefaultContext&) = delete;
    ScopedDefaultContext& operator=(const ScopedDefaultContext&) = delete;

private:
    OSSL_LIB_CTX* previous_;
};

} // namespace softtoken::crypto::detail

namespace softtoken::crypto::detail {

// Drops the OpenSSL errors raised while the guard lives, so that the host's
// own error queue on this thread never sees the engine's failures.
class ErrorMark {
public:
    ErrorMark() { ERR_set_mark(); }
    ~ErrorMark() { ERR_pop_to_mark(); }
    ErrorMark(const ErrorMark&) = delete;
    ErrorMark& operator=(const ErrorMark&) = delete;
};

} // namespace softtoken::crypto::detail
