/*
 * CertificateContext.h - the parts of a decoded certificate the provider
 * writes to the token, read with OpenSSL: the DER issuer and subject names,
 * the serial number and the simple display name by the platform's rule
 * (the subject's first CN, OU, O or e-mail address, else the first e-mail
 * name of the subject alternative name, else the subject's first
 * attribute).
 */
#ifndef KSP_CERTIFICATE_CONTEXT_H
#define KSP_CERTIFICATE_CONTEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ksp {

struct CertificateContext {
    std::vector<uint8_t> issuer;  // DER Name
    std::vector<uint8_t> subject; // DER Name
    std::vector<uint8_t> serial;  // content bytes, most significant first
    std::u16string displayName;
};

// Empty when the bytes are not one DER certificate.
std::optional<CertificateContext> DecodeCertificate(const uint8_t *der, std::size_t length);

} // namespace ksp

#endif
