// The slow, salted derivation of a PIN (PBKDF2-HMAC-SHA256), shared by the
// PIN check values of old state files and the PIN keys of current ones.
#pragma once

#include "attributes.h"

#include <cstddef>

namespace softtoken::crypto::detail {

constexpr std::size_t kPinSaltBytes = 16;
constexpr std::size_t kPinDerivedBytes = 32;

// PINs are short, so the iteration count is what makes an offline guess
// costly; one derivation (every login) takes a few tens of milliseconds.
bool derivePin(const CK_BYTE* pin, CK_ULONG length, const Bytes& salt, Bytes& out);

} // namespace softtoken::crypto::detail
