#include "LibraryContext.h"

#include <openssl/provider.h>

namespace softtoken::crypto::detail {

namespace {

struct Context {
    OSSL_LIB_CTX* libctx = nullptr;
    EVP_MD* sha1 = nullptr;
    EVP_MD* sha256 = nullptr;
    bool ready = false;

    Context()
    {
        libctx = OSSL_LIB_CTX_new();
        if (libctx == nullptr || OSSL_PROVIDER_load(libctx, "default") == nullptr)
            return;
        // Without the legacy provider only files using RC2 or 3DES fail to
        // read; everything else works, so a missing module is not fatal.
        OSSL_PROVIDER_load(libctx, "legacy");
        sha1 = EVP_MD_fetch(libctx, "SHA1", nullptr);
        sha256 = EVP_MD_fetch(libctx, "SHA256", nullptr);
        ready = sha1 != nullptr && sha256 != nullptr;
    }
    // Deliberately never freed: the host may run OpenSSL's own cleanup before
    // our static destructors, and freeing a context after that crashes.
};

const Context& context()
{
    static const Context* instance = new Context();
    return *instance;
}

} // namespace

bool contextReady() { return context().ready; }
OSSL_LIB_CTX* libraryContext() { return context().libctx; }
const EVP_MD* sha1() { return context().sha1; }
const EVP_MD* sha256() { return context().sha256; }

EVP_PKEY_CTX* newRsaKeyContext()
{
    // rsaEncryption: OpenSSL maps no engine to a name it does not know as a short
    // or long name, so this goes straight to the key management fetch.
    constexpr const char* kRsaEncryptionOid = "1.2.840.113549.1.1.1";
    return EVP_PKEY_CTX_new_from_name(libraryContext(), kRsaEncryptionOid, nullptr);
}

ScopedDefaultContext::ScopedDefaultContext()
    : previous_(OSSL_LIB_CTX_set0_default(libraryContext()))
{
}

ScopedDefaultContext::~ScopedDefaultContext() { OSSL_LIB_CTX_set0_default(previous_); }

} // namespace softtoken::crypto::detail
