/*
 * KeyTestSupport.h - OpenSSL on the harness's side of the provider: RSA
 * key blobs made from OpenSSL keys, OpenSSL keys made from exported blobs,
 * and the independent checks of signatures and encryptions. Nothing here
 * asks the provider what is right.
 */
#ifndef KSP_KEY_TEST_SUPPORT_H
#define KSP_KEY_TEST_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace router {

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey NewRsaKey(int bits, unsigned long exponent = 65537);
// The platform's RSA key blob of an OpenSSL key: "RSA1" public, "RSA2"
// private (exponent, modulus, primes), "RSA3" full private; parts
// big-endian, primes and their companions padded to cbPrime.
Bytes BlobOf(EVP_PKEY *key, uint32_t magic);
// The public key of an "RSA1" blob; null when OpenSSL cannot make one.
Pkey PublicKeyOfBlob(const Bytes &blob);

// The bytes a PKCS #1 v1.5 signature covers, as OpenSSL's raw public-key
// operation recovers them; empty when the padding is not type 1.
Bytes RecoverSigned(EVP_PKEY *key, const Bytes &signature);
// OpenSSL's own verdict with the digest named (e.g. "SHA256").
bool VerifiesWithDigest(EVP_PKEY *key, const char *digest, const Bytes &hash, const Bytes &signature);
Bytes EncryptPkcs1(EVP_PKEY *key, const Bytes &plain);
Bytes DecryptPkcs1(EVP_PKEY *key, const Bytes &cipher);
Bytes Digest(const char *name, const std::string &text);
// A DER certificate for the key's public half, issued by a throwaway key.
Bytes CertificateFor(EVP_PKEY *subject, const std::string &commonName);
// The key's public half as DER SubjectPublicKeyInfo, as pkcs11-tool writes
// a public key object from it; empty when OpenSSL cannot encode it.
Bytes PublicKeyDer(EVP_PKEY *key);
Bytes FromHex(const std::string &hex);

} // namespace router

#endif
