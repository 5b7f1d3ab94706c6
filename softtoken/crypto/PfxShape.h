// The walk over a PKCS#12 file that comes before any of OpenSSL's decoders
// sees it (d2i_PKCS12, the AuthenticatedSafe's and a safe's unpacking, a
// key's or a certificate's decoding): it checks that each part has the
// shape its decoder will read, and counts and weighs it in the file's
// PartBudget. What the token cannot use is refused as damaged before it is
// decoded: an authSafe or AuthenticatedSafe entry that is neither data nor
// encryptedData (signedData and envelopedData would have their certificates
// and names decoded, for nothing the token reads), a certificate whose key
// OpenSSL may not decode (PfxCertificates.h), and counts past the bounds of
// PfxParts.h.
#pragma once

#include "PfxParts.h"
#include "attributes.h"

#include <cstddef>

namespace softtoken::crypto::detail {

enum class PfxShape {
    Sound, // read as its decoder will read it, and within the file's bounds
    Malformed, // not the structure its decoder reads: decrypted bytes that
               // are not, are what a wrong password gives
    Refused, // well formed, but past a bound or holding what is not decoded
};

// The whole file: its authSafe, the AuthenticatedSafe and the bags of each
// plain safe. An encrypted safe's bags are walked once it is decrypted.
PfxShape walkPfx(const Bytes& file, PartBudget& parts);
// A decrypted safe's SafeContents.
PfxShape walkSafeContents(const unsigned char* der, std::size_t size, PartBudget& parts);
// A decrypted key's PrivateKeyInfo.
PfxShape walkPrivateKeyInfo(const unsigned char* der, std::size_t size);

} // namespace softtoken::crypto::detail
