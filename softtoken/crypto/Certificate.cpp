// The attributes PKCS#11 keeps for an X.509 certificate.

#include "CertificateAttributes.h"

#include "AttributeValues.h"
#include "Crypto.h"
#include "LibraryContext.h"
#include "OsslPtr.h"

namespace softtoken::crypto {

using namespace detail;

namespace {

// DER encoding through one of OpenSSL's i2d functions; empty on failure.
template <typename T>
Bytes encode(int (*i2d)(const T*, unsigned char**), const T* object)
{
    const int length = i2d(object, nullptr);
    if (length <= 0)
        return {};
    Bytes out(static_cast<size_t>(length));
    unsigned char* cursor = out.data();
    if (i2d(object, &cursor) != length)
        return {};
    return out;
}

} // namespace

namespace detail {

bool describeCertificate(const X509* cert, AttributeMap& out)
{
    AttributeMap described = {
        {CKA_VALUE, encode(i2d_X509, cert)},
        {CKA_SUBJECT, encode(i2d_X509_NAME, X509_get_subject_name(cert))},
        {CKA_ISSUER, encode(i2d_X509_NAME, X509_get_issuer_name(cert))},
        {CKA_SERIAL_NUMBER, encode(i2d_ASN1_INTEGER, X509_get0_serialNumber(cert))},
    };
    for (const auto& [type, value] : described)
        if (value.empty())
            return false;
    described[CKA_CERTIFICATE_TYPE] = ulongValue(CKC_X_509);
    for (auto& [type, value] : described)
        out[type] = std::move(value);
    return true;
}

} // namespace detail

CK_RV certificateAttributes(const Bytes& der, AttributeMap& out)
{
    ErrorMark mark;
    if (der.empty())
        return CKR_ATTRIBUTE_VALUE_INVALID;
    const unsigned char* cursor = der.data();
    // Parsed in our context, so that the certificate's key never meets an engine of the host.
    X509* raw = X509_new_ex(libraryContext(), nullptr);
    // On failure d2i frees the object it was given and leaves the pointer null.
    X509Ptr cert(raw ? d2i_X509(&raw, &cursor, static_cast<long>(der.size())) : nullptr);
    if (!cert)
        return CKR_ATTRIBUTE_VALUE_INVALID;
    // Trailing bytes would make CKA_VALUE differ from what the caller stored.
    if (cursor != der.data() + der.size())
        return CKR_ATTRIBUTE_VALUE_INVALID;
    AttributeMap described;
    if (!describeCertificate(cert.get(), described))
        return CKR_ATTRIBUTE_VALUE_INVALID;
    // Keep the caller's exact bytes rather than our re-encoding of them.
    described[CKA_VALUE] = der;
    for (auto& [type, value] : described)
        out[type] = std::move(value);
    return CKR_OK;
}

} // namespace softtoken::crypto
