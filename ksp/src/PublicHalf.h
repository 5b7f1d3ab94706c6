/*
 * PublicHalf.h - a key's public half as the provider uses it. Any client
 * of the token may write a public key object, without a login: before it
 * encrypts, verifies or exports with one, the provider reads its values and
 * asks of them what an import asks of a blob's public part. An exponent of
 * 1 would leave a plaintext as it is and make any padded hash a valid
 * signature; such a key is refused as a bad key, and nothing is done with
 * it.
 */
#ifndef KSP_PUBLIC_HALF_H
#define KSP_PUBLIC_HALF_H

#include "KeyBlobs.h"
#include "KspRecords.h"

namespace ksp {

// The key's public half as the token holds it, in `blob`. NTE_BAD_KEY when
// its values are no key the provider takes (PublicKeyBlob::IsKeyTaken,
// with the lengths of the provider's token); the statuses of
// PublicKeyBlob::FillFromToken when it cannot be read (the key has no
// public half: NTE_INVALID_PARAMETER).
SECURITY_STATUS ReadPublicHalf(const KspProvider &provider, const KspKey &key, PublicKeyBlob &blob);

} // namespace ksp

#endif
