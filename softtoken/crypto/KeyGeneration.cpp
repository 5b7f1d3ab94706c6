// RSA key-pair generation.

#include "Crypto.h"
#include "LibraryContext.h"
#include "RsaKeyMaterial.h"

namespace softtoken::crypto {

using namespace detail;

namespace {

constexpr unsigned long kDefaultPublicExponent = 65537;
// Public exponents beyond this size only slow every public operation down.
constexpr int kMaxPublicExponentBits = 256;

// The caller's exponent (big-endian, may be empty) as a number; null when it
// cannot serve as an RSA public exponent (it must be odd and at least 3).
BignumPtr publicExponentFrom(const Bytes& exponent)
{
    BignumPtr e(BN_new());
    if (!e)
        return nullptr;
    if (exponent.empty()) {
        if (!BN_set_word(e.get(), kDefaultPublicExponent))
            return nullptr;
        return e;
    }
    if (BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), e.get()) == nullptr)
        return nullptr;
    if (!BN_is_odd(e.get()) || BN_is_one(e.get()) || BN_num_bits(e.get()) > kMaxPublicExponentBits)
        return nullptr;
    return e;
}

} // namespace

CK_RV generateRsaKeyPair(CK_ULONG modulusBits, const Bytes& publicExponent,
                         AttributeMap& publicKey, AttributeMap& privateKey)
{
    ErrorMark mark;
    if (modulusBits < kMinRsaModulusBits || modulusBits > kMaxRsaModulusBits)
        return CKR_KEY_SIZE_RANGE;
    BignumPtr exponent = publicExponentFrom(publicExponent);
    if (!exponent)
        return CKR_ATTRIBUTE_VALUE_INVALID;
    if (!contextReady())
        return CKR_FUNCTION_FAILED;

    EvpPkeyCtxPtr ctx(newRsaKeyContext());
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(modulusBits)) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0 ||
        EVP_PKEY_generate(ctx.get(), &raw) <= 0)
        return CKR_FUNCTION_FAILED;
    EvpPkeyPtr pkey(raw);

    // Fill copies so that a half-written pair never reaches the caller.
    AttributeMap pub, priv;
    if (!storeRsaKey(pkey.get(), pub, priv))
        return CKR_FUNCTION_FAILED;
    for (auto& [type, value] : pub)
        publicKey[type] = std::move(value);
    for (auto& [type, value] : priv)
        privateKey[type] = std::move(value);
    return CKR_OK;
}

} // namespace softtoken::crypto
