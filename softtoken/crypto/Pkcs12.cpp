// Reading a PKCS#12 (PFX) file into the objects the token stores.

#include "AttributeValues.h"
#include "CertificateAttributes.h"
#include "Crypto.h"
#include "LibraryContext.h"
#include "PfxContents.h"
#include "RegularFile.h"
#include "RsaKeyMaterial.h"

namespace softtoken::crypto {

using namespace detail;

namespace {

bool describeWithLabel(const PfxCertificate& entry, AttributeMap& out)
{
    if (!describeCertificate(entry.certificate.get(), out))
        return false;
    if (!entry.friendlyName.empty())
        out[CKA_LABEL] = entry.friendlyName;
    return true;
}

Bytes sha1Of(const unsigned char* data, std::size_t size)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!EVP_Digest(data, size, digest.data(), &length, sha1(), nullptr))
        return {};
    digest.resize(length);
    return digest;
}

// The identifier the token gives an RSA key it imports.
Bytes rsaKeyId(const Bytes& modulus) { return sha1Of(modulus.data(), modulus.size()); }

// A chain certificate's identifier: the one its own key would take if it
// were imported (an RSA key's, from its modulus), else SHA-1 of its public
// key's bits. So it pairs with its own key, never with the holder's.
Bytes chainCertificateId(const X509* certificate)
{
    const EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key != nullptr && EVP_PKEY_is_a(key, "RSA")) {
        const Bytes modulus = rsaModulus(key);
        return modulus.empty() ? Bytes{} : rsaKeyId(modulus);
    }
    const unsigned char* bits = nullptr;
    int length = 0;
    if (X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, X509_get_X509_PUBKEY(certificate)) != 1)
        return {};
    return sha1Of(bits, static_cast<std::size_t>(length));
}

// The certificate of the file's key: the first one the key matches. The
// others are its chain, in file order.
bool splitCertificates(EVP_PKEY* key, std::vector<PfxCertificate>& certificates, PfxCertificate& own)
{
    for (auto entry = certificates.begin(); entry != certificates.end(); ++entry)
        if (X509_check_private_key(entry->certificate.get(), key) == 1) {
            own = std::move(*entry);
            certificates.erase(entry);
            return true;
        }
    return false;
}

} // namespace

CK_RV readPkcs12(const std::string& utf8Path, const std::string& utf8Password, Pkcs12Contents& out)
{
    ErrorMark mark;
    if (!contextReady())
        return CKR_FUNCTION_FAILED;
    // PKCS#12 parsing takes no library context argument; this makes it use
    // ours, whose legacy provider decrypts RC2 and 3DES files.
    ScopedDefaultContext useOurContext;

    Bytes bytes;
    if (tovrik::files::ReadRegularFile(utf8Path, kLargestCertificateFile, bytes) !=
        tovrik::files::RegularFileStatus::Ok)
        return CKR_FUNCTION_FAILED;
    PfxContents opened;
    if (CK_RV rv = openPfx(bytes, utf8Password, opened); rv != CKR_OK)
        return rv;

    EVP_PKEY* key = opened.key.get();
    PfxCertificate own;
    if (!key || !EVP_PKEY_is_a(key, "RSA") || !splitCertificates(key, opened.certificates, own))
        return CKR_FUNCTION_FAILED;
    const int bits = EVP_PKEY_get_bits(key);
    if (bits < static_cast<int>(kMinRsaModulusBits) || bits > static_cast<int>(kMaxRsaModulusBits))
        return CKR_KEY_SIZE_RANGE;

    Pkcs12Contents contents;
    if (!storeRsaKey(key, contents.publicKey, contents.privateKey) || !describeWithLabel(own, contents.certificate))
        return CKR_FUNCTION_FAILED;
    const Bytes id = rsaKeyId(contents.publicKey.at(CKA_MODULUS));
    if (id.empty())
        return CKR_FUNCTION_FAILED;
    for (AttributeMap* part : {&contents.certificate, &contents.privateKey, &contents.publicKey})
        (*part)[CKA_ID] = id;

    for (const PfxCertificate& member : opened.certificates) {
        AttributeMap attributes;
        if (!describeWithLabel(member, attributes))
            return CKR_FUNCTION_FAILED;
        attributes[CKA_ID] = chainCertificateId(member.certificate.get());
        if (attributes[CKA_ID].empty())
            return CKR_FUNCTION_FAILED;
        contents.chain.push_back(std::move(attributes));
    }
    out = std::move(contents);
    return CKR_OK;
}

} // namespace softtoken::crypto
