// The certificate file reader (the import's DER certificates and PKCS#7
// bundles, signed or signed and enveloped). The first byte picks the filter
// the user chose, the rest is the file. Whatever the reader takes out of a
// file must be a certificate that reads back with the very parts it handed
// on; a single certificate keeps the file's bytes whole.
#include "CertificateFileReader.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "FuzzSupport.h"

namespace {

Bytes Der(int length, unsigned char* der)
{
    Bytes bytes(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return bytes;
}

Bytes NumberOf(const EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        return {};
    Bytes bytes(static_cast<size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_free(number);
    return bytes;
}

void CheckCertificate(const X509Info& info)
{
    const unsigned char* cursor = info.value.data();
    X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(info.value.size()));
    fuzz::Require(cert != nullptr, "a value handed on does not read as a certificate");
    unsigned char* der = nullptr;
    fuzz::Require(Der(i2d_X509_NAME(X509_get_subject_name(cert), &der), der) == info.subject,
                  "the subject handed on is not the certificate's");
    der = nullptr;
    fuzz::Require(Der(i2d_X509_NAME(X509_get_issuer_name(cert), &der), der) == info.issuer,
                  "the issuer handed on is not the certificate's");
    der = nullptr;
    fuzz::Require(Der(i2d_ASN1_INTEGER(X509_get_serialNumber(cert), &der), der) == info.serialNumber,
                  "the serial number handed on is not the certificate's");
    const EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!info.modulus.empty()) {
        fuzz::Require(key != nullptr && NumberOf(key, "n") == info.modulus && NumberOf(key, "e") == info.exponent,
                      "the key handed on is not the certificate's");
    }
    fuzz::Require(info.id.size() == 20, "a certificate without its identifier");
    X509_free(cert);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto kind = data[0] % 2 == 0 ? CertificateFileKind::Bundle : CertificateFileKind::Single;
    const std::vector<X509Info> found = ParseCertificateBytes(data + 1, size - 1, kind);
    for (const X509Info& info : found)
        CheckCertificate(info);
    if (kind == CertificateFileKind::Single && !found.empty()) {
        fuzz::Require(found.size() == 1 && found[0].value == Bytes(data + 1, data + size),
                      "a single certificate's value is not the file's bytes");
    }
    return 0;
}
