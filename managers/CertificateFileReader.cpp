/*
 * Turns a certificate file into records and writes each one to the token as two objects, a public
 * key and its certificate, under one shared random identifier. A path goes through a size-limited
 * read to ParseCertificateBytes, which chooses the bundle or the single decoder; both use Describe
 * for the common fields and add the value themselves. Input that cannot be read or decoded comes
 * back as an empty list, which the import reports as invalid file attributes. A failure of the
 * random generator travels as an exception instead and becomes CKR_FUNCTION_FAILED.
 */
#include "CertificateFileReader.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>
#include <iterator>
#include <memory>

#include "CertificateNames.h"
#include "ErrorTexts.h"
#include "OpenSslPtr.h"
#include "RegularFile.h"
#include "TextConversion.h"
#include "TovrikCryptoki.h"

namespace {

using tovrik::files::ReadRegularFile;
using tovrik::files::RegularFileStatus;

// In bytes, so each identifier carries 160 random bits.
constexpr size_t kIdLength = 20;

using tovrik::openssl::OsslPtr;
using X509Ptr = OsslPtr<X509, X509_free>;
using PKCS7Ptr = OsslPtr<PKCS7, PKCS7_free>;
using PKeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using BNPtr = OsslPtr<BIGNUM, BN_free>;

// Runs an OpenSSL i2d function twice: with a null output it only returns the length, then it
// writes into a buffer of that size. A length of zero or less gives empty bytes, which callers
// treat as a missing field.
template <class Encode, class Object>
Bytes Encoded(Encode encode, Object* object)
{
    const int length = encode(object, nullptr);
    if (length <= 0)
        return Bytes();
    Bytes bytes(static_cast<size_t>(length));
    // The encoder moves the pointer it is given past the written bytes, so it gets a separate
    // cursor.
    unsigned char* cursor = bytes.data();
    encode(object, &cursor);
    return bytes;
}

// Returns the number as big-endian bytes without leading zeros: the exponent 65537 becomes the
// three bytes 01 00 01. A parameter the key does not have gives empty bytes.
Bytes BigNumber(const EVP_PKEY* key, const char* name)
{
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        return Bytes();
    // OpenSSL allocated the number because raw was null, so it must be freed here.
    BNPtr number(raw);
    Bytes bytes(static_cast<size_t>(BN_num_bytes(number.get())));
    BN_bn2bin(number.get(), bytes.data());
    return bytes;
}

// Labels are UTF-8 on the token, as every PKCS#11 client reads them.
Bytes LabelBytes(const wxString& text)
{
    Bytes bytes(Utf8Length(text));
    TextToUtf8Buffer(text, bytes.data(), bytes.size());
    return bytes;
}

// Everything but the value, which the caller decides.
X509Info Describe(X509* certificate)
{
    // Constructing the record already draws its identifier, and this can throw.
    X509Info info;
    // The full DER form with tag and length, as PKCS#11 expects for CKA_SERIAL_NUMBER: serial 5
    // becomes 02 01 05.
    info.serialNumber = Encoded(i2d_ASN1_INTEGER, X509_get0_serialNumber(certificate));
    info.subject = Encoded(i2d_X509_NAME, X509_get_subject_name(certificate));
    info.issuer = Encoded(i2d_X509_NAME, X509_get_issuer_name(certificate));
    // The label is made from the encoded subject, so the subject must be filled first.
    info.label = LabelBytes(GetNameText(info.subject.data(), info.subject.size()));
    // This call returns a reference of our own, which the pointer releases. The serial number and
    // the names above are borrowed from the certificate and must not be freed.
    PKeyPtr key(X509_get_pubkey(certificate));
    // For another key type, or a key that cannot be decoded, the modulus and the exponent stay
    // empty.
    if (key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA) {
        info.modulus = BigNumber(key.get(), OSSL_PKEY_PARAM_RSA_N);
        info.exponent = BigNumber(key.get(), OSSL_PKEY_PARAM_RSA_E);
    }
    return info;
}

// The certificate set of a bundle, or null. OpenSSL leaves every optional
// part it did not find null: the content of a content-info that has none,
// the certificate set of a content without certificates.
STACK_OF(X509)* BundleCertificates(const PKCS7* bundle)
{
    if (bundle->type == nullptr || bundle->d.ptr == nullptr)
        return nullptr;
    // The content is a union, so the type decides which member may be read. The returned set still
    // belongs to the bundle: the caller must not free it and must keep the bundle alive while
    // using it.
    if (PKCS7_type_is_signed(bundle))
        return bundle->d.sign->cert;
    if (PKCS7_type_is_signedAndEnveloped(bundle))
        return bundle->d.signed_and_enveloped->cert;
    return nullptr;
}

std::vector<X509Info> ReadBundle(const std::uint8_t* data, std::size_t size)
{
    std::vector<X509Info> records;
    const unsigned char* cursor = data;
    PKCS7Ptr bundle(d2i_PKCS7(nullptr, &cursor, static_cast<long>(size)));
    if (!bundle)
        return records;
    STACK_OF(X509)* certificates = BundleCertificates(bundle.get());
    // A null set makes the loop end at once, so a bundle without certificates gives an empty list.
    for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        if (certificate == nullptr)
            continue;
        X509Info info = Describe(certificate);
        // The certificate is encoded again from its decoded form. One that cannot be encoded is
        // left out, and the rest of the bundle is still returned.
        info.value = Encoded(i2d_X509, certificate);
        if (!info.value.empty())
            records.push_back(std::move(info));
    }
    return records;
}

std::vector<X509Info> ReadSingle(const std::uint8_t* data, std::size_t size)
{
    std::vector<X509Info> records;
    const unsigned char* cursor = data;
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(size)));
    if (!certificate)
        return records;
    records.push_back(Describe(certificate.get()));
    // Here the input bytes themselves become the value, without a new encoding.
    records.back().value.assign(data, data + size);
    return records;
}

// An empty field travels as a null value of length 0.
CK_ATTRIBUTE Field(CK_ATTRIBUTE_TYPE type, Bytes& bytes)
{
    return {type, bytes.empty() ? nullptr : bytes.data(), bytes.size()};
}

CK_RV CreatePublicKey(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session, X509Info& info)
{
    CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
    CK_BBOOL yes = CK_TRUE;
    // A modulus of 256 bytes gives 2048 bits; an empty one gives 0.
    CK_ULONG bits = info.modulus.size() * 8;
    // The attributes hold pointers to the locals and into the record, so both must stay unchanged
    // until the call returns.
    CK_ATTRIBUTE pTemplate[] = {
        {CKA_CLASS, &keyClass, sizeof keyClass},
        Field(CKA_ID, info.id),
        {CKA_ENCRYPT, &yes, 1},
        {CKA_VERIFY, &yes, 1},
        {CKA_WRAP, &yes, 1},
        {CKA_PRIVATE, &yes, 1},
        {CKA_VERIFY_RECOVER, &yes, 1},
        {CKA_VERIFY, &yes, 1},
        Field(CKA_PUBLIC_EXPONENT, info.exponent),
        Field(CKA_MODULUS, info.modulus),
        {CKA_MODULUS_BITS, &bits, sizeof bits},
        Field(CKA_LABEL, info.label),
        {CKA_TOKEN, &yes, 1},
    };
    // The call needs a place for the new handle; the import has no further use for it.
    CK_OBJECT_HANDLE handle = 0;
    return cryptoki.CreateCryptoObject(session, pTemplate, std::size(pTemplate), &handle);
}

CK_RV CreateCertificate(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session, X509Info& info)
{
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE pTemplate[] = {
        {CKA_CLASS, &certificateClass, sizeof certificateClass},
        Field(CKA_ID, info.id),
        Field(CKA_VALUE, info.value),
        Field(CKA_ISSUER, info.issuer),
        Field(CKA_SERIAL_NUMBER, info.serialNumber),
        Field(CKA_LABEL, info.label),
        Field(CKA_SUBJECT, info.subject),
        {CKA_TOKEN, &yes, 1},
    };
    CK_OBJECT_HANDLE handle = 0;
    return cryptoki.CreateCryptoObject(session, pTemplate, std::size(pTemplate), &handle);
}

}  // namespace

X509Info::X509Info() : id(kIdLength)
{
    // Identifiers must differ across processes and from the ones the key
    // storage provider draws, or keys would pair with the wrong
    // certificate; the strong generator gives that without waiting.
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1)
        throw std::runtime_error("no random identifier");
}

std::vector<X509Info> ParseCertificateBytes(const std::uint8_t* data, std::size_t size,
                                            CertificateFileKind kind)
{
    // OpenSSL takes the length as a long.
    if (data == nullptr || size == 0 || size > static_cast<std::size_t>(LONG_MAX))
        return {};
    return kind == CertificateFileKind::Bundle ? ReadBundle(data, size) : ReadSingle(data, size);
}

std::vector<X509Info> ReadCertificateFile(const wxString& path, CertificateFileKind kind)
{
    Bytes content;
    // Every status but Ok ends the same way, so a caller cannot tell a missing file from one that
    // is too large.
    if (ReadRegularFile(path.utf8_string(), kMaxCertificateFileBytes, content) != RegularFileStatus::Ok)
        return {};
    return ParseCertificateBytes(content.data(), content.size(), kind);
}

unsigned long ImportCertificateFile(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                                    const wxString& path, CertificateFileKind kind)
{
    std::vector<X509Info> records;
    try {
        records = ReadCertificateFile(path, kind);
    } catch (const std::runtime_error&) {
        // The only runtime error thrown in this code is the one for a missing random identifier,
        // and callers expect a return code.
        return CKR_FUNCTION_FAILED;
    }
    if (records.empty())
        return CERTERR_INVALID_FILE_ATTRIBUTES;
    // The public key goes first, and its certificate is written only if that succeeded. The first
    // error is returned at once: if the second of three records fails, the third is not tried and
    // the objects of the first stay on the token.
    for (X509Info& info : records) {
        CK_RV rv = CreatePublicKey(cryptoki, session, info);
        if (rv == CKR_OK)
            rv = CreateCertificate(cryptoki, session, info);
        if (rv != CKR_OK)
            return rv;
    }
    return CKR_OK;
}
