// Conversion between RSA key attributes (big-endian integers, as PKCS#11
// stores them) and OpenSSL keys.
#pragma once

#include "OsslPtr.h"
#include "attributes.h"

namespace softtoken::crypto::detail {

enum class KeyHalf { Public, Private };

struct RsaKey {
    EvpPkeyPtr pkey;
    CK_ULONG modulusBytes = 0;
};

// Builds a key from CKA_MODULUS and CKA_PUBLIC_EXPONENT, and for the private
// half CKA_PRIVATE_EXPONENT plus the CRT parts when all five are present; a
// key built earlier from the same material comes from the key cache.
// CKR_KEY_TYPE_INCONSISTENT: not an RSA key or material missing;
// CKR_KEY_SIZE_RANGE: modulus outside the sizes the token supports.
CK_RV loadRsaKey(const AttributeMap& attributes, KeyHalf half, RsaKey& out);

// Modulus length in bytes, ignoring leading zero bytes; 0 without a modulus.
CK_ULONG modulusLength(const AttributeMap& attributes);

// An RSA key's modulus, big-endian as CKA_MODULUS holds it; empty when the
// key has none.
Bytes rsaModulus(const EVP_PKEY* pkey);

// Writes the key's material: CKA_MODULUS, CKA_PUBLIC_EXPONENT and
// CKA_MODULUS_BITS to the public map; modulus, public exponent, private
// exponent and CRT parts to the private map. False when the key lacks them.
bool storeRsaKey(const EVP_PKEY* pkey, AttributeMap& publicKey, AttributeMap& privateKey);

} // namespace softtoken::crypto::detail
