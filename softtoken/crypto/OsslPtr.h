// Owning pointers for the OpenSSL objects the engine uses, so that every
// early return frees what it built.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "OpenSslPtr.h"

namespace softtoken::crypto::detail {

using tovrik::openssl::OsslPtr;

inline void freeX509Stack(STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); }

using BignumPtr = OsslPtr<BIGNUM, BN_clear_free>;
using BioPtr = OsslPtr<BIO, BIO_free_all>;
using EvpMdPtr = OsslPtr<EVP_MD, EVP_MD_free>;
using EvpMdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpPkeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using OsslParamPtr = OsslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using ParamBuilderPtr = OsslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Pkcs12Ptr = OsslPtr<PKCS12, PKCS12_free>;
using X509Ptr = OsslPtr<X509, X509_free>;
using X509StackPtr = OsslPtr<STACK_OF(X509), freeX509Stack>;

} // namespace softtoken::crypto::detail
