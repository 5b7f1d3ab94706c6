/*
 * KeyBlobs.h - the platform's RSA key blobs: a little-endian header of six
 * u32 (magic, bit length, exponent, modulus and prime lengths) followed by
 * the big-endian parts. PublicKeyBlob reads a public key from the token and
 * writes it as a public blob; PrivateKeyBlob splits a caller's blob into
 * its parts. A caller's blob is outside input: only a blob of a kind the
 * caller takes is read, and every part is checked against the bytes that
 * remain before it is read.
 */
#ifndef KSP_KEY_BLOBS_H
#define KSP_KEY_BLOBS_H

#include <span>

#include "TokenObjects.h"
#include "cng.h"

namespace ksp {

inline constexpr uint32_t kBlobHeaderBytes = 24;

class PublicKeyBlob {
public:
    // Reads CKA_MODULUS and CKA_PUBLIC_EXPONENT (a length pass, then a value
    // pass). Both are kept in their shortest form: the token may store them
    // with leading zero bytes, a blob carries none. NTE_INVALID_PARAMETER
    // without a session or handle, NTE_INTERNAL_ERROR when a read fails.
    SECURITY_STATUS FillFromToken(CryptokiLibrary *library, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle);
    // The public part can be an RSA key's: an odd exponent of at least 3 and
    // an odd modulus of exactly BitLength bits. Any other is no key at all
    // (an exponent of 1 leaves every message as it is, an even or zero
    // modulus has no inverse to decrypt with, and a shorter one is not the
    // key its length announces).
    bool PublicPartIsRsa() const;
    // What an import asks of a blob's public part, asked of a public key
    // read from the token, which any client may have written: an exponent
    // of at most 32 bits, a public part that can be an RSA key's, and a
    // length among `lengths`.
    bool IsKeyTaken(const NCRYPT_SUPPORTED_LENGTHS &lengths) const;
    // With a NULL output only the size; the caller has checked the size.
    void Serialize(uint8_t *output, uint32_t *length) const;
    uint32_t Size() const { return kBlobHeaderBytes + publicExponentLength + modulusLength; }

    uint32_t magic = BCRYPT_RSAPUBLIC_MAGIC;
    uint32_t bitLength = 0;
    uint32_t publicExponentLength = 0;
    uint32_t modulusLength = 0;
    SecretBytes modulus, publicExponent;
};

class PrivateKeyBlob : public PublicKeyBlob {
public:
    // NTE_INVALID_PARAMETER for no blob; NTE_BUFFER_TOO_SMALL when the blob
    // is shorter than its header; NTE_BAD_DATA when its magic is none of
    // `magics` (the kinds of blob the caller takes: the magic says which
    // parts follow, so no part of another kind is read); NTE_BUFFER_TOO_SMALL
    // when it is shorter than the parts the header announces (the lengths
    // are added in 64 bits, so no sum can wrap).
    SECURITY_STATUS Parse(const uint8_t *blob, uint32_t length, std::span<const uint32_t> magics);
    // The parts agree with the bit length: a modulus of BitLength / 8 bytes
    // (a whole number of bytes), and for a private blob primes of at most
    // half of it. Parts are later read with the sizes the bit length gives.
    bool Consistent(bool privateParts) const;
    // A full private blob whose parts form one RSA key: n = p q, e d = 1
    // modulo lcm(p - 1, q - 1), the CRT exponents and coefficient those of
    // p and q, both primes prime.
    bool FormsRsaKey() const;

    uint32_t prime1Length = 0, prime2Length = 0;
    bool full = false;
    SecretBytes prime1, prime2, exponent1, exponent2, coefficient, privateExponent;
};

} // namespace ksp

#endif
