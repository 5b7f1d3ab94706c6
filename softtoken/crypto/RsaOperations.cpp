// One-shot RSA sign, verify, encrypt and decrypt over stored key material.

#include "Crypto.h"
#include "LibraryContext.h"
#include "RsaKeyMaterial.h"

#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <algorithm>

namespace softtoken::crypto {

using namespace detail;

namespace {

// How each mechanism uses the key: the digest applied to the data first (none
// for the raw mechanisms, whose caller hands in what is to be signed) and the
// padding.
struct RsaScheme {
    CK_MECHANISM_TYPE type;
    const char* digest;
    int padding;
};

// A mechanism must have a row here as well as an entry in the mechanism table, or schemeFor
// refuses it.
constexpr RsaScheme kSchemes[] = {
    {CKM_RSA_PKCS, nullptr, RSA_PKCS1_PADDING},
    {CKM_RSA_X_509, nullptr, RSA_NO_PADDING},
    {CKM_SHA1_RSA_PKCS, "SHA1", RSA_PKCS1_PADDING},
    {CKM_SHA256_RSA_PKCS, "SHA256", RSA_PKCS1_PADDING},
    {CKM_SHA384_RSA_PKCS, "SHA384", RSA_PKCS1_PADDING},
    {CKM_SHA512_RSA_PKCS, "SHA512", RSA_PKCS1_PADDING},
};

// PKCS #1 v1.5 padding takes at least 11 bytes of the block.
constexpr size_t kPkcs1Overhead = 11;

// The scheme, when the mechanism is offered for this kind of operation.
const RsaScheme* schemeFor(CK_MECHANISM_TYPE type, CK_FLAGS operation)
{
    // The flag decides for which operations a mechanism is offered, so one that may sign is still
    // refused for decryption unless its entry says so.
    const MechanismEntry* entry = findMechanism(type);
    if (entry == nullptr || (entry->info.flags & operation) == 0)
        return nullptr;
    auto it = std::find_if(std::begin(kSchemes), std::end(kSchemes),
                           [type](const RsaScheme& s) { return s.type == type; });
    return it == std::end(kSchemes) ? nullptr : &*it;
}

// With a 256-byte modulus, PKCS #1 padding leaves room for 245 bytes and raw RSA takes 256. A
// modulus of 11 bytes or fewer gives 0, since the unsigned subtraction would otherwise wrap.
size_t maxRawInput(const RsaScheme& scheme, CK_ULONG modulusBytes)
{
    if (scheme.padding == RSA_NO_PADDING)
        return modulusBytes;
    return modulusBytes > kPkcs1Overhead ? modulusBytes - kPkcs1Overhead : 0;
}

// Raw RSA works on whole blocks: shorter input is a smaller number.
Bytes blockFor(const RsaScheme& scheme, const Bytes& data, CK_ULONG modulusBytes)
{
    if (scheme.padding != RSA_NO_PADDING)
        return data;
    // The data must not be longer than the modulus, or the unsigned subtraction wraps; callers
    // compare it with maxRawInput first. Three bytes under a 256-byte modulus become 253 zeros
    // followed by the three.
    Bytes block(modulusBytes - data.size(), 0);
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

// OpenSSL may reject a null buffer even with a zero length.
const unsigned char* bytesOf(const Bytes& b)
{
    static const unsigned char kNothing = 0;
    return b.empty() ? &kNothing : b.data();
}

using InitFn = int (*)(EVP_PKEY_CTX*);
using RunFn = int (*)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);

// One EVP_PKEY operation with a padding mode; false on any failure.
bool runKeyOperation(EVP_PKEY* pkey, int padding, InitFn init, RunFn run,
                     const Bytes& in, Bytes& out)
{
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(libraryContext(), pkey, nullptr));
    size_t length = 0;
    // The padding can be set only after init has chosen the operation. The run with a null output
    // just asks how large the buffer must be.
    if (!ctx || init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0 ||
        run(ctx.get(), nullptr, &length, bytesOf(in), in.size()) <= 0)
        return false;
    out.resize(length);
    if (run(ctx.get(), out.data(), &length, bytesOf(in), in.size()) <= 0) {
        // A failed decryption may have left part of the plaintext in the buffer, so it is wiped
        // before it is released.
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return false;
    }
    // The first length was an upper bound. Decrypting a 20-byte message under a 256-byte modulus
    // may ask for 256 bytes and then report 20.
    out.resize(length);
    return true;
}

bool digestSign(const RsaScheme& scheme, EVP_PKEY* pkey, const Bytes& data, Bytes& signature)
{
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr; // owned by md
    size_t length = 0;
    // The init call fills pctx, so the padding has to be set after it and before the data is
    // signed.
    if (!md ||
        EVP_DigestSignInit_ex(md.get(), &pctx, scheme.digest, libraryContext(), nullptr, pkey, nullptr) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, scheme.padding) <= 0 ||
        EVP_DigestSign(md.get(), nullptr, &length, bytesOf(data), data.size()) <= 0)
        return false;
    signature.resize(length);
    if (EVP_DigestSign(md.get(), signature.data(), &length, bytesOf(data), data.size()) <= 0)
        return false;
    signature.resize(length);
    return true;
}

bool digestVerify(const RsaScheme& scheme, EVP_PKEY* pkey, const Bytes& data, const Bytes& signature)
{
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr; // owned by md
    // The final call can return a negative number on an error, so only exactly 1 counts as a
    // match.
    return md &&
           EVP_DigestVerifyInit_ex(md.get(), &pctx, scheme.digest, libraryContext(), nullptr, pkey, nullptr) > 0 &&
           EVP_PKEY_CTX_set_rsa_padding(pctx, scheme.padding) > 0 &&
           EVP_DigestVerify(md.get(), signature.data(), signature.size(), bytesOf(data), data.size()) == 1;
}

} // namespace

// Read from the stored modulus alone, so no key is built; 0 when there is none.
CK_ULONG outputLength(const AttributeMap& key) { return modulusLength(key); }

CK_RV sign(CK_MECHANISM_TYPE mechanism, const AttributeMap& privateKey,
           const Bytes& data, Bytes& signature)
{
    ErrorMark mark;
    const RsaScheme* scheme = schemeFor(mechanism, CKF_SIGN);
    if (scheme == nullptr)
        return CKR_MECHANISM_INVALID;
    RsaKey key;
    if (CK_RV rv = loadRsaKey(privateKey, KeyHalf::Private, key); rv != CKR_OK)
        return rv;

    // Data of any length will do here, because the padding is applied to its digest; the length
    // limit below is for the raw mechanisms.
    if (scheme->digest != nullptr)
        return digestSign(*scheme, key.pkey.get(), data, signature) ? CKR_OK : CKR_FUNCTION_FAILED;

    // Also keeps blockFor within its precondition.
    if (data.size() > maxRawInput(*scheme, key.modulusBytes))
        return CKR_DATA_LEN_RANGE;
    // Only a raw block not below the modulus can fail here.
    return runKeyOperation(key.pkey.get(), scheme->padding, EVP_PKEY_sign_init, EVP_PKEY_sign,
                           blockFor(*scheme, data, key.modulusBytes), signature)
               ? CKR_OK
               : CKR_DATA_INVALID;
}

CK_RV verify(CK_MECHANISM_TYPE mechanism, const AttributeMap& publicKey,
             const Bytes& data, const Bytes& signature)
{
    ErrorMark mark;
    const RsaScheme* scheme = schemeFor(mechanism, CKF_VERIFY);
    if (scheme == nullptr)
        return CKR_MECHANISM_INVALID;
    RsaKey key;
    if (CK_RV rv = loadRsaKey(publicKey, KeyHalf::Public, key); rv != CKR_OK)
        return rv;
    // A signature is a whole block with its leading zeros, so one shortened by dropping them is
    // refused.
    if (signature.size() != key.modulusBytes)
        return CKR_SIGNATURE_LEN_RANGE;

    if (scheme->digest != nullptr)
        return digestVerify(*scheme, key.pkey.get(), data, signature) ? CKR_OK : CKR_SIGNATURE_INVALID;

    // No signature could cover data this long, so the length is reported rather than a mismatch.
    if (data.size() > maxRawInput(*scheme, key.modulusBytes))
        return CKR_DATA_LEN_RANGE;
    // Recover what was signed and compare it ourselves: the same path then
    // serves both the padded and the raw mechanism.
    Bytes recovered;
    if (!runKeyOperation(key.pkey.get(), scheme->padding, EVP_PKEY_verify_recover_init,
                         EVP_PKEY_verify_recover, signature, recovered))
        return CKR_SIGNATURE_INVALID;
    // Recovery strips PKCS #1 padding, so the data is compared as given; a raw signature yields
    // the whole block, so the data is first extended with zeros to match.
    const Bytes expected = blockFor(*scheme, data, key.modulusBytes);
    // The sizes are compared first, as the byte comparison reads expected.size() bytes from both
    // buffers.
    return recovered.size() == expected.size() &&
                   CRYPTO_memcmp(recovered.data(), expected.data(), expected.size()) == 0
               ? CKR_OK
               : CKR_SIGNATURE_INVALID;
}

CK_RV encrypt(CK_MECHANISM_TYPE mechanism, const AttributeMap& publicKey,
              const Bytes& plain, Bytes& cipher)
{
    ErrorMark mark;
    const RsaScheme* scheme = schemeFor(mechanism, CKF_ENCRYPT);
    if (scheme == nullptr)
        return CKR_MECHANISM_INVALID;
    RsaKey key;
    if (CK_RV rv = loadRsaKey(publicKey, KeyHalf::Public, key); rv != CKR_OK)
        return rv;
    // Checked before blockFor, which counts on it. In the raw case a block of the right length can
    // still fail below, when its number is not less than the modulus.
    if (plain.size() > maxRawInput(*scheme, key.modulusBytes))
        return CKR_DATA_LEN_RANGE;
    return runKeyOperation(key.pkey.get(), scheme->padding, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt,
                           blockFor(*scheme, plain, key.modulusBytes), cipher)
               ? CKR_OK
               : CKR_DATA_INVALID;
}

CK_RV decrypt(CK_MECHANISM_TYPE mechanism, const AttributeMap& privateKey,
              const Bytes& cipher, Bytes& plain)
{
    ErrorMark mark;
    const RsaScheme* scheme = schemeFor(mechanism, CKF_DECRYPT);
    if (scheme == nullptr)
        return CKR_MECHANISM_INVALID;
    RsaKey key;
    if (CK_RV rv = loadRsaKey(privateKey, KeyHalf::Private, key); rv != CKR_OK)
        return rv;
    // Shorter input is not extended with zeros as raw plaintext is: the ciphertext must be one
    // whole block.
    if (cipher.size() != key.modulusBytes)
        return CKR_ENCRYPTED_DATA_LEN_RANGE;
    // Raw decryption returns the whole block: three bytes encrypted raw under a 256-byte modulus
    // come back behind 253 zeros, which the caller has to remove.
    return runKeyOperation(key.pkey.get(), scheme->padding, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt,
                           cipher, plain)
               ? CKR_OK
               : CKR_ENCRYPTED_DATA_INVALID;
}

} // namespace softtoken::crypto
