// Shared by the certificate and PKCS#12 readers.
#pragma once

#include "attributes.h"

#include <openssl/x509.h>

namespace softtoken::crypto::detail {

// CKA_VALUE, CKA_SUBJECT, CKA_ISSUER, CKA_SERIAL_NUMBER and
// CKA_CERTIFICATE_TYPE of a parsed certificate; false (and `out` untouched)
// when one of them cannot be encoded.
bool describeCertificate(const X509* cert, AttributeMap& out);

} // namespace softtoken::crypto::detail
