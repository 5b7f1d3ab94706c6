// Opening a PKCS#12 file's parts with its password: the MAC check, the
// encrypted safes and the key. The derivations the file shows without its
// password are weighed by a DerivationBudget before the first one runs, and
// each is admitted again before it runs, so a file's own iteration counts
// can never hold the caller for long; each runs once. Before any of the
// file reaches a decoder, a walk over its bytes (PfxShape.h) checks the
// shape of what the decoder will read, and counts and weighs its safes,
// bags and certificates in a PartBudget; a decrypted safe or key is walked
// the same way before it is decoded. A certificate's key algorithm
// (PfxCertificates.h) and a key's algorithm and size (PfxKey.h) are read
// before they are decoded.
#pragma once

#include "OsslPtr.h"
#include "attributes.h"

#include <string>
#include <vector>

namespace softtoken::crypto::detail {

struct PfxCertificate {
    X509Ptr certificate;
    Bytes friendlyName; // UTF-8; empty when the file gave none
};

struct PfxContents {
    EvpPkeyPtr key; // the file's first key; null when it has none
    std::vector<PfxCertificate> certificates; // every X.509 certificate, in file order
};

// CKR_DATA_INVALID when the password does not open the file (its MAC, an
// encrypted safe or the key); CKR_FUNCTION_FAILED when the file is damaged
// or its derivations or parts would cost more than DerivationBudget and
// PartBudget admit (or its key is not RSA: CKR_KEY_SIZE_RANGE for an RSA key
// too long).
// A file without a password may have its MAC and parts made with no
// password or with the empty one; both are tried.
CK_RV openPfx(const Bytes& file, const std::string& utf8Password, PfxContents& out);

} // namespace softtoken::crypto::detail
