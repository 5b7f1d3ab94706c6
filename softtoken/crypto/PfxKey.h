// A PFX file's key, looked at before OpenSSL decodes it. Decoding a key can
// run arithmetic the file chooses the size of: a DSA or DH key's public value
// is computed from its private one (g^x mod p, minutes for a p of 64 kbit),
// a multi-prime RSA key's primes are multiplied together. The token only
// takes RSA keys of two primes up to kMaxRsaModulusBits, so the algorithm
// and the integers' lengths are read from the encoding first, and only a
// key the token could take is decoded.
#pragma once

#include "OsslPtr.h"
#include "attributes.h"

#include <cstdint>

namespace softtoken::crypto::detail {

// CKR_FUNCTION_FAILED for any algorithm but RSA, or an RSA key that is not
// the two-prime form or whose integers are longer than its modulus;
// CKR_KEY_SIZE_RANGE for a modulus past kMaxRsaModulusBits. Only then is the
// key decoded into `out`.
CK_RV decodePfxKey(const PKCS8_PRIV_KEY_INFO* info, EvpPkeyPtr& out);

// How many keys this process has handed to OpenSSL's decoder: a count only,
// which tests read to see that a refused key was never decoded.
std::uint64_t pfxKeysDecoded();

} // namespace softtoken::crypto::detail
