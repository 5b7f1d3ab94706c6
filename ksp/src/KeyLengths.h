/*
 * KeyLengths.h - the RSA key lengths a key of the provider may have: 512 to
 * 4096 bits in steps of 512, 2048 by default, narrowed to what the token
 * says it generates and uses with PKCS #1 (the key sizes of its mechanism
 * information). A length the token refuses to sign or decrypt with is
 * never offered.
 */
#ifndef KSP_KEY_LENGTHS_H
#define KSP_KEY_LENGTHS_H

#include "CryptokiLibrary.h"
#include "cng.h"

namespace ksp {

// The provider's own range, before the token narrows it: no key of the
// provider has another length.
inline constexpr NCRYPT_SUPPORTED_LENGTHS kProviderLengths{512, 4096, 512, 2048};

// The lengths on the token of this slot. When the token gives no sizes, or
// none of them falls in the provider's own range, that range as it is.
NCRYPT_SUPPORTED_LENGTHS SupportedLengths(CryptokiLibrary &library, CK_SLOT_ID slot);

// A length the provider offers: within the range, a whole number of steps.
bool IsSupportedLength(const NCRYPT_SUPPORTED_LENGTHS &lengths, DWORD bits);

} // namespace ksp

#endif
