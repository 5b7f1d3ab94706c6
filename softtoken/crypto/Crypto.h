// The software token's crypto engine: RSA keys, certificates, PKCS#12 files,
// random bytes, PIN derivations and sealing. It is stateless apart from a private OpenSSL
// library context, knows nothing of sessions, slots or the store, and may be
// called from several threads at once.
#pragma once

#include "attributes.h"

#include <span>
#include <string>
#include <vector>

namespace softtoken::crypto {

// ---- Mechanisms -------------------------------------------------------------

struct MechanismEntry {
    CK_MECHANISM_TYPE type;
    CK_MECHANISM_INFO info;
};

// What C_GetMechanismList / C_GetMechanismInfo report.
std::span<const MechanismEntry> mechanisms();
// nullptr when the mechanism is not offered.
const MechanismEntry* findMechanism(CK_MECHANISM_TYPE type);

// ---- RSA keys ---------------------------------------------------------------

// Smallest and largest modulus the token generates, imports and uses.
constexpr CK_ULONG kMinRsaModulusBits = 1024;
constexpr CK_ULONG kMaxRsaModulusBits = 4096;

// Fills CKA_MODULUS and CKA_PUBLIC_EXPONENT on both maps, CKA_MODULUS_BITS on
// the public map, and CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
// CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT on the private map.
// modulusBits outside 1024..4096: CKR_KEY_SIZE_RANGE. An empty exponent means
// 65537; one that is even, below 3 or over 256 bits is
// CKR_ATTRIBUTE_VALUE_INVALID. The maps are left untouched on failure.
CK_RV generateRsaKeyPair(CK_ULONG modulusBits, const Bytes& publicExponent,
                         AttributeMap& publicKey, AttributeMap& privateKey);

// ---- One-shot RSA over stored key material -----------------------------------
// Mechanisms: CKM_RSA_PKCS, CKM_RSA_X_509, CKM_SHA1_RSA_PKCS,
// CKM_SHA256_RSA_PKCS, CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS.
// Errors: CKR_MECHANISM_INVALID, CKR_DATA_LEN_RANGE, CKR_DATA_INVALID (raw
// input not below the modulus), CKR_ENCRYPTED_DATA_INVALID,
// CKR_ENCRYPTED_DATA_LEN_RANGE, CKR_SIGNATURE_INVALID, CKR_SIGNATURE_LEN_RANGE,
// CKR_KEY_TYPE_INCONSISTENT (key material missing or unusable),
// CKR_KEY_SIZE_RANGE.

// Modulus length in bytes (the length pass of C_Sign and friends); 0 when the
// key has no modulus.
CK_ULONG outputLength(const AttributeMap& key);

CK_RV sign(CK_MECHANISM_TYPE mechanism, const AttributeMap& privateKey,
           const Bytes& data, Bytes& signature);
CK_RV verify(CK_MECHANISM_TYPE mechanism, const AttributeMap& publicKey,
             const Bytes& data, const Bytes& signature);
CK_RV encrypt(CK_MECHANISM_TYPE mechanism, const AttributeMap& publicKey,
              const Bytes& plain, Bytes& cipher);
CK_RV decrypt(CK_MECHANISM_TYPE mechanism, const AttributeMap& privateKey,
              const Bytes& cipher, Bytes& plain);

// The operations above keep recently used keys ready inside OpenSSL, looked up
// by a digest of their material (so changed material is never served stale).
// Call this when keys are destroyed in bulk (token re-initialization,
// C_Finalize) so that no copy of their private parts outlives them in memory.
void forgetCachedKeys();
// For the library's fork handlers: holds the cache's lock across fork(), so
// that no thread the child will not have is inside the cache, and lets go of
// it afterwards in each process.
void holdKeyCacheForFork();
void releaseKeyCacheAfterFork();

// ---- Certificates and PKCS#12 -------------------------------------------------

// Attributes of a DER X.509 certificate: CKA_VALUE, CKA_SUBJECT, CKA_ISSUER,
// CKA_SERIAL_NUMBER, CKA_CERTIFICATE_TYPE (CKC_X_509).
// CKR_ATTRIBUTE_VALUE_INVALID when it does not parse.
CK_RV certificateAttributes(const Bytes& der, AttributeMap& out);

// A PKCS#12 file: the end-entity certificate (certificateAttributes plus
// CKA_LABEL from the friendly name when present), its RSA private key
// material, the matching public key material, and further certificates of
// the chain. All three main parts share CKA_ID = SHA-1 of the modulus. Each
// certificate of the chain carries its own bag's friendly name as CKA_LABEL
// when it has one, and as CKA_ID the identifier its own key would take if
// it were imported (SHA-1 of an RSA key's modulus, of the public key's bits
// for other algorithms), so that it never pairs with the holder's keys.
// CKR_DATA_INVALID: wrong password. CKR_FUNCTION_FAILED: unreadable (only a
// regular file of at most kLargestCertificateFile bytes is read, a link is
// followed as the caller chose the name, and opening never blocks, so a FIFO
// or device in its place cannot hold the call) or not PKCS#12, or no RSA key
// (or none matching the certificate).
// A file whose password derivations would cost more than real files ever
// ask for (more than 2,000,000 iterations of PBKDF2-HMAC-SHA-256 would,
// weighed by digest and blocks derived; scrypt; uncommon digests; see
// DerivationBudget.h) is refused the same way, before the derivation runs;
// so is one that holds what the token does not decode or past its bounds
// (signedData or envelopedData, a certificate with explicit EC parameters,
// too many parts: PfxShape.h), before it is decoded.
// CKR_KEY_SIZE_RANGE: an RSA key outside 1024..4096 bits. Old RC2/3DES files
// are read too. `out` is only written on success.
struct Pkcs12Contents {
    AttributeMap certificate, privateKey, publicKey;
    std::vector<AttributeMap> chain;
};
CK_RV readPkcs12(const std::string& utf8Path, const std::string& utf8Password,
                 Pkcs12Contents& out);

// A PFX with a key and its chain takes a few kilobytes, and the whole set of
// a browser's root certificates well under one megabyte: four megabytes is
// room for any certificate bundle, and keeps a mistaken choice (a disk image,
// a log) from being read into memory. A PFX file is held to less by what
// decoding it may cost (PfxParts.h).
constexpr std::size_t kLargestCertificateFile = std::size_t(4) << 20;

// ---- Random bytes ----------------------------------------------------------------

// CKR_FUNCTION_FAILED when the generator cannot deliver.
CK_RV randomBytes(CK_BYTE_PTR out, CK_ULONG length);

// ---- PINs and keys encrypted at rest ----------------------------------------------------
// A card's key material is sealed (AES-256-GCM) under a random token key; the
// token key is stored wrapped under a key derived from each PIN.

// One slow derivation of a PIN (as for the PIN hashes, with its own salt)
// yields both the value stored to check the PIN and the key that wraps the
// token key; neither can be computed from the other.
struct PinKeys {
    Bytes check;
    Secret wrappingKey;
};
Bytes newPinSalt();
bool derivePinKeys(const CK_BYTE* pin, CK_ULONG length, const Bytes& salt, PinKeys& out);
// The check value of a PIN stored before keys were encrypted at rest (the
// slow derivation itself).
bool legacyPinCheck(const CK_BYTE* pin, CK_ULONG length, const Bytes& salt, Bytes& out);
// Constant-time compare of two check values.
bool checksMatch(const Bytes& a, const Bytes& b);

// A fresh random token key.
bool makeTokenKey(Secret& out);
// The label binds a sealed value to its use: attribute values use their type,
// wrapped token keys kTokenKeyLabel. Empty on failure.
constexpr std::uint64_t kTokenKeyLabel = ~std::uint64_t(0);
Bytes seal(const Secret& key, std::uint64_t label, const Bytes& plain);
// False when the value was not sealed under this key and label (or was altered).
bool unseal(const Secret& key, std::uint64_t label, const Bytes& sealed, Bytes& plain);

} // namespace softtoken::crypto
