/*
 * Turns a DER certificate into the display strings of a CertificateSummary. SummarizeCertificate
 * parses the bytes with OpenSSL, then passes the parsed certificate, or a field borrowed from it,
 * to small helpers that each return one string. HexPairs formats both the fingerprints and the
 * serial number. Dates, serial number and key size fall back to a translated "Unknown", and
 * fingerprints and details to an empty string, so one unreadable field does not stop the rest.
 * Translated texts follow the language in use at the time of the call.
 */
#include "CertificateSummary.h"

#include <wx/intl.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>

#include "CertificateNames.h"
#include "OpenSslPtr.h"

namespace {

using X509Ptr = tovrik::openssl::OsslPtr<X509, X509_free>;
using BioPtr = tovrik::openssl::OsslPtr<BIO, BIO_free_all>;

// Bytes as "AB CD EF"; a new row after every perRow bytes when perRow > 0.
wxString HexPairs(const unsigned char* bytes, std::size_t length, std::size_t perRow = 0)
{
    wxString text;
    for (std::size_t i = 0; i < length; ++i) {
        // The separator goes before each byte except the first, so the text never ends in a blank
        // or line feed. With perRow 16, byte 16 starts the second row.
        if (i > 0)
            text += perRow > 0 && i % perRow == 0 ? "\n" : " ";
        text += wxString::Format("%02X", bytes[i]);
    }
    return text;
}

wxString Fingerprint(const X509* certificate, const EVP_MD* digest, std::size_t perRow)
{
    // EVP_MAX_MD_SIZE is room for the largest digest OpenSSL offers; length then tells how many
    // bytes this one filled.
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, digest, bytes, &length) != 1)
        return wxString();
    return HexPairs(bytes, length, perRow);
}

wxString NameText(const X509_NAME* name)
{
    unsigned char* der = nullptr;
    // With der null, i2d_X509_NAME allocates the buffer itself, so it has to be released with
    // OPENSSL_free. A missing name or a failed encoding becomes a null pointer with length 0 for
    // GetNameText.
    const int length = name != nullptr ? i2d_X509_NAME(name, &der) : -1;
    const wxString text = GetNameText(length > 0 ? der : nullptr, length > 0 ? length : 0);
    OPENSSL_free(der);
    return text;
}

wxString DateText(const ASN1_TIME* time)
{
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return _("Unknown");
    // TRANSLATORS: the form of a certificate's validity dates (strftime);
    // the times are in UTC.
    const wxString form = _("%Y-%m-%d %H:%M:%S UTC");
    char text[128];
    // strftime answers 0 when the result does not fit in the buffer or is empty, and the buffer's
    // content can't be relied on then. The pattern goes in as UTF-8 and the result is read back as
    // UTF-8, so a translated form may hold accented letters.
    if (std::strftime(text, sizeof text, form.utf8_str(), &parts) == 0)
        return _("Unknown");
    return wxString::FromUTF8(text);
}

wxString SerialText(const ASN1_INTEGER* serial)
{
    if (serial == nullptr)
        return _("Unknown");
    const wxString digits =
        HexPairs(ASN1_STRING_get0_data(serial), static_cast<std::size_t>(ASN1_STRING_length(serial)));
    // OpenSSL keeps an integer's magnitude in the bytes and its sign in the type, so the minus has
    // to be added here: bytes 01 A3 of a negative serial read "-01 A3".
    return ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER ? "-" + digits : digits;
}

wxString KeySizeText(const X509* certificate)
{
    // The key is borrowed from the certificate and must not be freed here.
    const EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr)
        return _("Unknown");
    const char* kind = EVP_PKEY_get0_type_name(key);
    return wxString::Format(_("%d bits (%s)"), EVP_PKEY_get_bits(key),
                            kind != nullptr ? kind : "?");
}

// The uses in the order the extension lists its bits.
const struct {
    std::uint32_t bit;
    const char* name;
} kKeyUsages[] = {
    {KU_DIGITAL_SIGNATURE, wxTRANSLATE("Digital Signature")},
    {KU_NON_REPUDIATION, wxTRANSLATE("Non-Repudiation")},
    {KU_KEY_ENCIPHERMENT, wxTRANSLATE("Key Encipherment")},
    {KU_DATA_ENCIPHERMENT, wxTRANSLATE("Data Encipherment")},
    {KU_KEY_AGREEMENT, wxTRANSLATE("Key Agreement")},
    {KU_KEY_CERT_SIGN, wxTRANSLATE("Certificate Signing")},
    {KU_CRL_SIGN, wxTRANSLATE("CRL Signing")},
    {KU_ENCIPHER_ONLY, wxTRANSLATE("Encipher Only")},
    {KU_DECIPHER_ONLY, wxTRANSLATE("Decipher Only")},
};

wxString KeyUsageText(X509* certificate)
{
    // Without the extension the certificate limits its key to nothing.
    if ((X509_get_extension_flags(certificate) & EXFLAG_KUSAGE) == 0)
        return _("Not restricted");
    // OpenSSL answers with all bits set when the extension is absent, so without the check above
    // such a certificate would list every use.
    const std::uint32_t bits = X509_get_key_usage(certificate);
    wxString text;
    for (const auto& usage : kKeyUsages)
        if ((bits & usage.bit) != 0)
            text += (text.empty() ? "" : ", ") + wxGetTranslation(usage.name);
    return text.empty() ? _("None") : text;
}

wxString DetailsText(X509* certificate)
{
    // Names keep their own letters: OpenSSL's one-line form would write
    // every byte above 127 as "\XX", and the text is read as UTF-8.
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || X509_print_ex(out.get(), certificate, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB, 0) != 1)
        return wxString();
    char* text = nullptr;
    // The text belongs to the BIO and has no terminating zero to rely on, so its size is passed
    // along and it is read before out is released.
    const long size = BIO_get_mem_data(out.get(), &text);
    return wxString::FromUTF8(text, static_cast<std::size_t>(size));
}

}  // namespace

// Returns false for missing, empty, oversized or unparsable input, and summary is left untouched
// then. Once parsing succeeds the answer is true, even if single fields could only be given as
// "Unknown" or empty.
bool SummarizeCertificate(const unsigned char* der, std::size_t length, CertificateSummary& summary)
{
    // d2i_X509 takes its length as a long, so a larger size would change its value in the cast
    // below.
    if (der == nullptr || length == 0 || length > static_cast<std::size_t>(LONG_MAX))
        return false;
    // d2i_X509 moves the pointer it is given past what it has read, so it gets a copy and der
    // keeps its place.
    const unsigned char* cursor = der;
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(length)));
    if (!certificate)
        return false;
    X509* cert = certificate.get();
    summary.issuedTo = NameText(X509_get_subject_name(cert));
    summary.issuedBy = NameText(X509_get_issuer_name(cert));
    summary.validFrom = DateText(X509_get0_notBefore(cert));
    summary.validTo = DateText(X509_get0_notAfter(cert));
    summary.serialNumber = SerialText(X509_get0_serialNumber(cert));
    summary.keySize = KeySizeText(cert);
    summary.keyUsage = KeyUsageText(cert);
    summary.sha1 = Fingerprint(cert, EVP_sha1(), 0);
    // The 32 bytes of SHA-256 are split into two rows of 16, while the 20 bytes of SHA-1 stay on
    // one row.
    summary.sha256 = Fingerprint(cert, EVP_sha256(), 16);
    summary.details = DetailsText(cert);
    return true;
}
