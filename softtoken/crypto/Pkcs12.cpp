// Reading a PKCS#12 (PFX) file into the objects the token stores.

#include "AttributeValues.h"
#include "CertificateAttributes.h"
#include "Crypto.h"
#include "LibraryContext.h"
#include "RegularFile.h"
#include "RsaKeyMaterial.h"

namespace softtoken::crypto {

using namespace detail;

namespace {

// PKCS#12 files written without a password use either no password or the
// empty one for their MAC; accept both, as OpenSSL's own parser does.
bool macMatches(PKCS12* p12, const std::string& password)
{
    if (!PKCS12_mac_present(p12))
        return true;
    if (password.empty())
        return PKCS12_verify_mac(p12, nullptr, 0) == 1 || PKCS12_verify_mac(p12, "", 0) == 1;
    return PKCS12_verify_mac(p12, password.c_str(), -1) == 1;
}

// Whether every encrypted part of the file opens with this password. Only
// asked after parsing failed: without a MAC (or with a password whose MAC
// form matches but whose bytes do not, such as a Latin-1 look-alike of a
// UTF-8 password) a wrong password shows only here.
bool contentsOpenWith(PKCS12* p12, const char* password)
{
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    if (safes == nullptr)
        return true; // the structure itself is broken, not the password
    const int length = password == nullptr ? 0 : -1; // -1: NUL-terminated
    bool opens = true;
    for (int i = 0; opens && i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        // A part without content is a broken file, not a wrong password
        // (OpenSSL leaves the content it did not find null).
        if (safe == nullptr || safe->d.ptr == nullptr)
            continue;
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        if (OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted)
            bags = PKCS12_unpack_p7encdata(safe, password, length);
        else if (OBJ_obj2nid(safe->type) == NID_pkcs7_data)
            bags = PKCS12_unpack_p7data(safe);
        else
            continue;
        if (bags == nullptr) {
            opens = false;
            break;
        }
        for (int j = 0; opens && j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
            if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag)
                continue;
            PKCS8_PRIV_KEY_INFO* key = PKCS12_decrypt_skey(bag, password, length);
            opens = key != nullptr;
            PKCS8_PRIV_KEY_INFO_free(key);
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return opens;
}

bool wrongPassword(PKCS12* p12, const std::string& password)
{
    if (password.empty())
        return !contentsOpenWith(p12, nullptr) && !contentsOpenWith(p12, "");
    return !contentsOpenWith(p12, password.c_str());
}

// The friendly name the file gave a certificate, UTF-8; empty when none.
Bytes friendlyName(X509* cert)
{
    int length = 0;
    const unsigned char* name = X509_alias_get0(cert, &length);
    return name == nullptr || length <= 0 ? Bytes{} : Bytes(name, name + length);
}

bool describeWithLabel(X509* cert, AttributeMap& out)
{
    if (!describeCertificate(cert, out))
        return false;
    if (Bytes label = friendlyName(cert); !label.empty())
        out[CKA_LABEL] = std::move(label);
    return true;
}

Bytes sha1Of(const Bytes& data)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!EVP_Digest(data.data(), data.size(), digest.data(), &length, sha1(), nullptr))
        return {};
    digest.resize(length);
    return digest;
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
    BioPtr file(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!file)
        return CKR_FUNCTION_FAILED;
    Pkcs12Ptr p12(d2i_PKCS12_bio(file.get(), nullptr));
    if (!p12)
        return CKR_FUNCTION_FAILED;
    if (!macMatches(p12.get(), utf8Password))
        return CKR_DATA_INVALID;

    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawChain = nullptr;
    const bool parsed = PKCS12_parse(p12.get(), utf8Password.c_str(), &rawKey, &rawCert, &rawChain) == 1;
    EvpPkeyPtr key(rawKey);
    X509Ptr cert(rawCert);
    X509StackPtr chain(rawChain);
    if (!parsed)
        return wrongPassword(p12.get(), utf8Password) ? CKR_DATA_INVALID : CKR_FUNCTION_FAILED;
    if (!key || !cert || !EVP_PKEY_is_a(key.get(), "RSA") || X509_check_private_key(cert.get(), key.get()) != 1)
        return CKR_FUNCTION_FAILED;
    const int bits = EVP_PKEY_get_bits(key.get());
    if (bits < static_cast<int>(kMinRsaModulusBits) || bits > static_cast<int>(kMaxRsaModulusBits))
        return CKR_KEY_SIZE_RANGE;

    Pkcs12Contents contents;
    if (!storeRsaKey(key.get(), contents.publicKey, contents.privateKey) ||
        !describeWithLabel(cert.get(), contents.certificate))
        return CKR_FUNCTION_FAILED;
    const Bytes id = sha1Of(contents.publicKey.at(CKA_MODULUS));
    if (id.empty())
        return CKR_FUNCTION_FAILED;
    for (AttributeMap* part : {&contents.certificate, &contents.privateKey, &contents.publicKey})
        (*part)[CKA_ID] = id;

    for (int i = 0; i < sk_X509_num(chain.get()); ++i) {
        AttributeMap member;
        if (!describeWithLabel(sk_X509_value(chain.get(), i), member))
            return CKR_FUNCTION_FAILED;
        contents.chain.push_back(std::move(member));
    }
    out = std::move(contents);
    return CKR_OK;
}

} // namespace softtoken::crypto
