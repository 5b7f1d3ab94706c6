/*
 * Copies the fields of a DER certificate into plain vectors and strings, so the result does not
 * depend on the OpenSSL object it came from. DecodeCertificate owns the parsed X509 for the length
 * of the call, and the helpers above it borrow names and strings from it. Buffers that OpenSSL
 * allocates for the helpers are freed before they return. A name or text that cannot be converted
 * becomes an empty value, while a failed parse gives no context at all.
 */
#include "CertificateContext.h"

#include <memory>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "u16.h"

namespace ksp {

namespace {

std::vector<uint8_t> NameBytes(const X509_NAME *name) {
    unsigned char *der = nullptr;
    // With der null, OpenSSL allocates the buffer itself. On an error n is negative, der stays
    // null and freeing it does nothing.
    const int n = i2d_X509_NAME(name, &der);
    std::vector<uint8_t> out;
    if (n > 0)
        out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

std::u16string Utf8Of(const ASN1_STRING *value) {
    unsigned char *utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    std::u16string out;
    if (n >= 0)
        out = u16::FromUtf8(std::string(reinterpret_cast<char *>(utf8), static_cast<std::size_t>(n)));
    OPENSSL_free(utf8);
    return out;
}

std::u16string FirstEntry(const X509_NAME *name, int nid) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    return Utf8Of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::u16string DisplayName(X509 *certificate) {
    const X509_NAME *subject = X509_get_subject_name(certificate);
    // An attribute that is present but empty counts as missing, so an empty CN falls through to
    // the OU. A second CN is not tried.
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        std::u16string text = FirstEntry(subject, nid);
        if (!text.empty())
            return text;
    }
    std::u16string text;
    auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names) && text.empty(); ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_EMAIL)
            text = Utf8Of(name->d.rfc822Name);
    }
    GENERAL_NAMES_free(names);
    if (text.empty() && X509_NAME_entry_count(subject) > 0)
        text = Utf8Of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 0)));
    return text;
}

} // namespace

std::optional<CertificateContext> DecodeCertificate(const uint8_t *der, std::size_t length) {
    // d2i_X509 advances the pointer it is given, so it gets a copy.
    const unsigned char *p = der;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &p, static_cast<long>(length)),
                                                            &X509_free);
    if (certificate == nullptr)
        return std::nullopt;
    CertificateContext context;
    context.issuer = NameBytes(X509_get_issuer_name(certificate.get()));
    context.subject = NameBytes(X509_get_subject_name(certificate.get()));
    const ASN1_INTEGER *serial = X509_get0_serialNumber(certificate.get());
    context.serial.assign(ASN1_STRING_get0_data(serial), ASN1_STRING_get0_data(serial) + ASN1_STRING_length(serial));
    context.displayName = DisplayName(certificate.get());
    return context;
}

} // namespace ksp
