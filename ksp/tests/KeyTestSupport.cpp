/*
 * Makes RSA keys, key blobs, digests and certificates with OpenSSL alone and checks signatures and
 * ciphertexts with it, so the tests have results to compare the provider's with. BlobOf turns a
 * key into a blob and PublicKeyOfBlob reads the public kind back; both rely on the same 24-byte
 * header of six little-endian words followed by big-endian numbers. The functions share no state,
 * and each OpenSSL context lives for one call. Several of them report failure as an empty vector
 * or a null key rather than as a test failure.
 */
#include "KeyTestSupport.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace router {

namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Width 0 asks for the shortest form, so 65537 gives the three bytes 01 00 01. Any other width
// pads with zeros on the left, which keeps the fixed offsets of a blob right when a number happens
// to start with a zero byte.
Bytes BigEndian(EVP_PKEY *key, const char *name, std::size_t width) {
    // Must start as null: OpenSSL then allocates the number, and BN_free below releases it.
    BIGNUM *value = nullptr;
    EVP_PKEY_get_bn_param(key, name, &value);
    Bytes out(width == 0 ? static_cast<std::size_t>(BN_num_bytes(value)) : width);
    BN_bn2binpad(value, out.data(), static_cast<int>(out.size()));
    BN_free(value);
    return out;
}

void PutLe32(Bytes &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The caller checks that four bytes exist at this offset. Only the top byte needs the cast,
// because shifting it by 24 as a signed int could reach the sign bit.
uint32_t GetLe32(const Bytes &b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

} // namespace

// EVP_RSA_gen takes no exponent and uses 65537, so any other exponent goes through a key
// generation context. A failed step there returns null.
Pkey NewRsaKey(int bits, unsigned long exponent) {
    if (exponent == 65537)
        return Pkey(EVP_RSA_gen(static_cast<unsigned>(bits)));
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    std::unique_ptr<BIGNUM, decltype(&BN_free)> e(BN_new(), BN_free);
    EVP_PKEY *made = nullptr;
    if (!ctx || !e || BN_set_word(e.get(), exponent) != 1 || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
        return nullptr;
    return Pkey(made);
}

Bytes BlobOf(EVP_PKEY *key, uint32_t magic) {
    const int bits = EVP_PKEY_get_bits(key);
    // For 1024 bits the modulus takes 128 bytes and each prime 64. With the exponent 65537 the
    // blob is 24 + 3 + 128 = 155 bytes for RSA1, 283 for RSA2 and 603 for RSA3.
    const std::size_t n = static_cast<std::size_t>(bits) / 8, p = n / 2;
    const Bytes e = BigEndian(key, OSSL_PKEY_PARAM_RSA_E, 0);
    const bool isPrivate = magic != 0x31415352;
    Bytes blob;
    // The header words are magic, bit length, then the byte lengths of exponent, modulus and both
    // primes. A public blob carries no primes, so their lengths are zero.
    for (uint32_t v : {magic, static_cast<uint32_t>(bits), static_cast<uint32_t>(e.size()), static_cast<uint32_t>(n),
                       isPrivate ? static_cast<uint32_t>(p) : 0u, isPrivate ? static_cast<uint32_t>(p) : 0u})
        PutLe32(blob, v);
    auto append = [&blob](const Bytes &part) { blob.insert(blob.end(), part.begin(), part.end()); };
    append(e);
    append(BigEndian(key, OSSL_PKEY_PARAM_RSA_N, n));
    if (!isPrivate)
        return blob;
    append(BigEndian(key, OSSL_PKEY_PARAM_RSA_FACTOR1, p));
    append(BigEndian(key, OSSL_PKEY_PARAM_RSA_FACTOR2, p));
    if (magic == 0x33415352) {
        append(BigEndian(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, p));
        append(BigEndian(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, p));
        append(BigEndian(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, p));
        append(BigEndian(key, OSSL_PKEY_PARAM_RSA_D, n));
    }
    return blob;
}

Pkey PublicKeyOfBlob(const Bytes &blob) {
    if (blob.size() < 24 || GetLe32(blob, 0) != 0x31415352)
        return nullptr;
    const uint32_t cbE = GetLe32(blob, 8), cbN = GetLe32(blob, 12);
    // The length must match the header exactly: 3 exponent bytes and 128 modulus bytes need a blob
    // of 155.
    if (blob.size() != 24u + cbE + cbN)
        return nullptr;
    BIGNUM *e = BN_bin2bn(blob.data() + 24, static_cast<int>(cbE), nullptr);
    BIGNUM *n = BN_bin2bn(blob.data() + 24 + cbE, static_cast<int>(cbN), nullptr);
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    // The builder only refers to the two numbers until this call copies them, so they have to stay
    // allocated up to here.
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(build);
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(ctx.get());
    EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);
    return Pkey(key);
}

// No digest is set on the context, so the whole padded content comes back, not just the hash. A
// SHA-256 signature by a 1024-bit key shrinks from 128 bytes to a 51-byte DigestInfo: 19 bytes of
// prefix and the 32-byte hash.
Bytes RecoverSigned(EVP_PKEY *key, const Bytes &signature) {
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    Bytes out(signature.size());
    std::size_t length = out.size();
    if (EVP_PKEY_verify_recover_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_verify_recover(ctx.get(), out.data(), &length, signature.data(), signature.size()) <= 0)
        return {};
    out.resize(length);
    return out;
}

// Takes the finished hash, not the message. Naming the digest makes OpenSSL also check the
// algorithm identifier inside the signature. The last call must return exactly 1, since errors can
// be negative.
bool VerifiesWithDigest(EVP_PKEY *key, const char *digest, const Bytes &hash, const Bytes &signature) {
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    return EVP_PKEY_verify_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(digest)) > 0 &&
           EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), hash.data(), hash.size()) == 1;
}

// The first encrypt call only asks for the size. The padding takes at least 11 bytes, so a
// 1024-bit key accepts up to 117 bytes of plaintext, and it is random, so two results for the same
// input differ.
Bytes EncryptPkcs1(EVP_PKEY *key, const Bytes &plain) {
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t length = 0;
    if (EVP_PKEY_encrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &length, plain.data(), plain.size()) <= 0)
        return {};
    Bytes out(length);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &length, plain.data(), plain.size()) <= 0)
        return {};
    out.resize(length);
    return out;
}

Bytes DecryptPkcs1(EVP_PKEY *key, const Bytes &cipher) {
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t length = 0;
    if (EVP_PKEY_decrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &length, cipher.data(), cipher.size()) <= 0)
        return {};
    Bytes out(length);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, cipher.data(), cipher.size()) <= 0)
        return {};
    // The size query gives an upper bound; the second call sets the true length, so the spare
    // bytes are cut off here. An empty plaintext therefore looks the same as a failure.
    out.resize(length);
    return out;
}

Bytes Digest(const char *name, const std::string &text) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &length, EVP_get_digestbyname(name), nullptr);
    // The buffer has room for the largest digest; SHA256, for example, leaves 32 bytes.
    out.resize(length);
    return out;
}

// The subject key only has to hold a public half, because a fresh key signs. The issuer name
// equals the subject name, yet the signature does not verify with the subject's key.
Bytes CertificateFor(EVP_PKEY *subject, const std::string &commonName) {
    const Pkey issuer = NewRsaKey(1024);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x1234);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), subject);
    if (X509_sign(cert.get(), issuer.get(), EVP_sha256()) <= 0)
        return {};
    const int length = i2d_X509(cert.get(), nullptr);
    Bytes der(static_cast<std::size_t>(length > 0 ? length : 0));
    // The encoder moves this pointer past what it writes, so it gets a copy and not the vector's
    // own pointer.
    unsigned char *at = der.data();
    i2d_X509(cert.get(), &at);
    return der;
}

Bytes PublicKeyDer(EVP_PKEY *key) {
    // Null makes OpenSSL allocate the buffer, which is freed once its bytes are copied.
    unsigned char *encoded = nullptr;
    const int length = i2d_PUBKEY(key, &encoded);
    if (length <= 0)
        return {};
    Bytes der(encoded, encoded + length);
    OPENSSL_free(encoded);
    return der;
}

// Takes digits of either case in pairs and drops an odd last one: "0aFF7" gives the bytes 0A and
// FF.
Bytes FromHex(const std::string &hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace router
