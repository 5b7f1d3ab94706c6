#include "PfxContents.h"

#include "DerivationBudget.h"
#include "LibraryContext.h"
#include "PfxCertificates.h"
#include "PfxKey.h"
#include "PfxParts.h"
#include "PfxShape.h"

#include <openssl/crypto.h>
#include <openssl/pkcs12.h>

namespace softtoken::crypto::detail {

namespace {

void freeSafes(STACK_OF(PKCS7)* safes) { sk_PKCS7_pop_free(safes, PKCS7_free); }
void freeBags(STACK_OF(PKCS12_SAFEBAG)* bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }

using SafesPtr = OsslPtr<STACK_OF(PKCS7), freeSafes>;
using BagsPtr = OsslPtr<STACK_OF(PKCS12_SAFEBAG), freeBags>;
using KeyInfoPtr = OsslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

// A password as OpenSSL takes it. No password and the empty one differ:
// the PKCS#12 derivations take the empty one as a terminating zero.
struct PasswordForm {
    const char* text;
    int length; // -1: up to the terminating zero
};

Bytes friendlyName(PKCS12_SAFEBAG* bag)
{
    char* name = PKCS12_get_friendlyname(bag);
    if (name == nullptr)
        return {};
    Bytes utf8(name, name + std::char_traits<char>::length(name));
    OPENSSL_free(name);
    return utf8;
}

// Decrypted bytes, wiped when they go: a key's are its secret.
struct PlainBytes {
    PlainBytes(unsigned char* bytes, std::size_t length) : data(bytes), size(length) {}
    PlainBytes(const PlainBytes&) = delete;
    PlainBytes& operator=(const PlainBytes&) = delete;
    ~PlainBytes() { OPENSSL_clear_free(data, size); }

    unsigned char* data;
    std::size_t size;
};

std::size_t bytesOf(const ASN1_OCTET_STRING* octets)
{
    // No longer than the file that holds it, whose bytes were weighed.
    return octets == nullptr ? 0 : static_cast<std::size_t>(ASN1_STRING_length(octets));
}

// The bags of a plain safe are read before any derivation runs; an
// encrypted safe's only once it is decrypted.
struct Safe {
    PKCS7* safe;
    BagsPtr bags;
};

// The bag that gives the file its key when it is the first met: a key bag
// holding a key, or a shrouded one holding an encrypted key. Null when
// `bags` hold none.
const PKCS12_SAFEBAG* firstKeyBag(const STACK_OF(PKCS12_SAFEBAG)* bags)
{
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
            if (PKCS12_SAFEBAG_get0_p8inf(bag) != nullptr)
                return bag;
            break;
        case NID_pkcs8ShroudedKeyBag:
            if (PKCS12_SAFEBAG_get0_pkcs8(bag) != nullptr)
                return bag;
            break;
        case NID_safeContentsBag:
            if (const PKCS12_SAFEBAG* inner = firstKeyBag(PKCS12_SAFEBAG_get0_safes(bag)))
                return inner;
            break;
        default:
            break;
        }
    }
    return nullptr;
}

// The algorithm that encrypts a shrouded key bag's key, and the encrypted
// key; null for any other bag.
const X509_ALGOR* keyEncryption(const PKCS12_SAFEBAG* bag, const ASN1_OCTET_STRING** encrypted = nullptr)
{
    const X509_SIG* shrouded =
        PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag ? PKCS12_SAFEBAG_get0_pkcs8(bag) : nullptr;
    const X509_ALGOR* algorithm = nullptr;
    if (shrouded != nullptr)
        X509_SIG_get0(shrouded, &algorithm, encrypted);
    return algorithm;
}

// One pass over the file in the order PKCS#12 readers take it: the MAC,
// then each safe and its bags. Only the first key is ever decrypted, as
// only it is used. Before the first derivation, all that can be read
// without the password is read and every derivation it shows weighed.
class PfxOpener {
public:
    explicit PfxOpener(const std::string& password)
    {
        if (password.empty())
            forms_ = {{nullptr, 0}, {"", 0}};
        else
            forms_ = {{password.c_str(), -1}};
    }

    CK_RV open(const Bytes& file, PfxContents& out)
    {
        if (!parts_.addFile(file.size()) || walkPfx(file, parts_) != PfxShape::Sound)
            return CKR_FUNCTION_FAILED;
        const unsigned char* cursor = file.data();
        const Pkcs12Ptr decoded(d2i_PKCS12(nullptr, &cursor, static_cast<long>(file.size())));
        PKCS12* p12 = decoded.get();
        if (p12 == nullptr)
            return CKR_FUNCTION_FAILED;
        const SafesPtr safes(PKCS12_unpack_authsafes(p12));
        if (!safes)
            return CKR_FUNCTION_FAILED;
        std::vector<Safe> readable;
        for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i)
            if (CK_RV rv = readSafe(sk_PKCS7_value(safes.get(), i), readable); rv != CKR_OK)
                return rv;
        if (!reserve(p12, readable))
            return CKR_FUNCTION_FAILED;
        if (CK_RV rv = checkMac(p12); rv != CKR_OK)
            return rv;
        for (Safe& safe : readable)
            if (CK_RV rv = openSafe(safe); rv != CKR_OK)
                return rv;
        out = std::move(contents_);
        return CKR_OK;
    }

private:
    // Keeps each safe (the walk let only data and encryptedData through),
    // a plain one with its bags read.
    CK_RV readSafe(PKCS7* safe, std::vector<Safe>& readable)
    {
        switch (OBJ_obj2nid(safe->type)) {
        case NID_pkcs7_data: {
            if (safe->d.data == nullptr)
                return CKR_FUNCTION_FAILED;
            BagsPtr bags(PKCS12_unpack_p7data(safe));
            if (!bags)
                return CKR_FUNCTION_FAILED;
            readable.push_back({safe, std::move(bags)});
            return CKR_OK;
        }
        case NID_pkcs7_encrypted: {
            // A safe without its parts is a damaged file, not a wrong password.
            const PKCS7_ENCRYPT* encrypted = safe->d.encrypted;
            if (encrypted == nullptr || encrypted->enc_data == nullptr || encrypted->enc_data->enc_data == nullptr)
                return CKR_FUNCTION_FAILED;
            readable.push_back({safe, nullptr});
            return CKR_OK;
        }
        default:
            return CKR_FUNCTION_FAILED;
        }
    }

    static const X509_ALGOR* safeEncryption(const Safe& safe) { return safe.safe->d.encrypted->enc_data->algorithm; }

    // The derivations in the order they will run: each encrypted safe's,
    // and the key's where the plain safes give the first key (an encrypted
    // safe before it may still hold another, found once decrypted).
    bool reserve(const PKCS12* p12, const std::vector<Safe>& readable)
    {
        std::vector<const X509_ALGOR*> decryptions;
        const X509_ALGOR* key = nullptr;
        bool keyFound = false;
        for (const Safe& safe : readable) {
            if (!safe.bags) {
                decryptions.push_back(safeEncryption(safe));
            } else if (!keyFound) {
                if (const PKCS12_SAFEBAG* bag = firstKeyBag(safe.bags.get())) {
                    keyFound = true;
                    key = keyEncryption(bag);
                    if (key != nullptr)
                        decryptions.push_back(key);
                }
            }
        }
        return budget_.reserve(p12, decryptions, key, forms_.size());
    }

    // The form of the password whose MAC matches is the file's.
    CK_RV checkMac(PKCS12* p12)
    {
        if (!PKCS12_mac_present(p12))
            return CKR_OK;
        for (const PasswordForm form : forms_) {
            if (!budget_.admitMac(p12))
                return CKR_FUNCTION_FAILED;
            if (PKCS12_verify_mac(p12, form.text, form.length) == 1) {
                forms_ = {form};
                return CKR_OK;
            }
        }
        return CKR_DATA_INVALID;
    }

    CK_RV openSafe(Safe& safe)
    {
        if (!safe.bags) {
            const X509_ALGOR* algorithm = safeEncryption(safe);
            const ASN1_OCTET_STRING* encrypted = safe.safe->d.encrypted->enc_data->enc_data;
            const auto walk = [this](const unsigned char* plain, std::size_t size) {
                // The counts of a walk that finds the bytes malformed (a wrong
                // form of the password) are not the file's.
                PartBudget counted = parts_;
                const PfxShape shape = walkSafeContents(plain, size, counted);
                if (shape == PfxShape::Sound)
                    parts_ = counted;
                return shape;
            };
            const CK_RV rv = decrypt(
                [&] { return parts_.addDecryption(bytesOf(encrypted)) && budget_.admitSafe(algorithm); },
                [&](const PasswordForm& form) {
                    return openEncrypted(algorithm, encrypted, form, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), walk,
                                         safe.bags);
                });
            if (rv != CKR_OK)
                return rv;
        }
        return takeBags(safe.bags.get());
    }

    CK_RV takeBags(const STACK_OF(PKCS12_SAFEBAG)* bags)
    {
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i)
            if (CK_RV rv = takeBag(sk_PKCS12_SAFEBAG_value(bags, i)); rv != CKR_OK)
                return rv;
        return CKR_OK;
    }

    CK_RV takeBag(PKCS12_SAFEBAG* bag)
    {
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag: {
            const PKCS8_PRIV_KEY_INFO* info = PKCS12_SAFEBAG_get0_p8inf(bag);
            return contents_.key || info == nullptr ? CKR_OK : takeKey(info);
        }
        case NID_pkcs8ShroudedKeyBag: {
            const ASN1_OCTET_STRING* encrypted = nullptr;
            const X509_ALGOR* algorithm = keyEncryption(bag, &encrypted);
            if (contents_.key || algorithm == nullptr)
                return CKR_OK;
            KeyInfoPtr info;
            const auto admit = [&] { return parts_.addDecryption(bytesOf(encrypted)) && budget_.admitKey(algorithm); };
            const CK_RV rv = decrypt(admit, [&](const PasswordForm& form) {
                return openEncrypted(algorithm, encrypted, form, ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO),
                                     walkPrivateKeyInfo, info);
            });
            return rv == CKR_OK ? takeKey(info.get()) : rv;
        }
        case NID_certBag: {
            if (!isCertificate(bag))
                return CKR_OK;
            X509Ptr certificate(decodePfxCertificate(bag));
            if (!certificate)
                return CKR_FUNCTION_FAILED;
            contents_.certificates.push_back({std::move(certificate), friendlyName(bag)});
            return CKR_OK;
        }
        case NID_safeContentsBag:
            return takeBags(PKCS12_SAFEBAG_get0_safes(bag));
        default:
            return CKR_OK;
        }
    }

    CK_RV takeKey(const PKCS8_PRIV_KEY_INFO* info) { return decodePfxKey(info, contents_.key); }

    // Decrypts with each form of the password still in question, each
    // derivation admitted before it runs; the form that opens is kept.
    template <class Admit, class Attempt>
    CK_RV decrypt(Admit admit, Attempt attempt)
    {
        for (const PasswordForm form : forms_) {
            if (!admit())
                return CKR_FUNCTION_FAILED;
            const CK_RV rv = attempt(form);
            if (rv == CKR_OK)
                forms_ = {form};
            if (rv != CKR_DATA_INVALID)
                return rv;
        }
        return CKR_DATA_INVALID;
    }

    // Decrypts `encrypted` under `algorithm` with one form of the password,
    // walks what it yields, weighed, and only then decodes it as `item`
    // into `out`. CKR_DATA_INVALID when it does not open: the bytes do not
    // decrypt, or are not the structure (what a wrong password gives);
    // CKR_FUNCTION_FAILED when the walk refuses them.
    template <class Walk, class Opened>
    CK_RV openEncrypted(const X509_ALGOR* algorithm, const ASN1_OCTET_STRING* encrypted, const PasswordForm& form,
                        const ASN1_ITEM* item, Walk walk, Opened& out)
    {
        unsigned char* plain = nullptr;
        int size = 0;
        if (encrypted == nullptr)
            return CKR_FUNCTION_FAILED;
        if (PKCS12_pbe_crypt_ex(algorithm, form.text, form.length, ASN1_STRING_get0_data(encrypted),
                                ASN1_STRING_length(encrypted), &plain, &size, 0, libraryContext(), nullptr) == nullptr)
            return CKR_DATA_INVALID;
        const PlainBytes wiped(plain, static_cast<std::size_t>(size));
        if (!parts_.addDecrypted(wiped.size))
            return CKR_FUNCTION_FAILED;
        switch (walk(plain, wiped.size)) {
        case PfxShape::Sound:
            break;
        case PfxShape::Malformed:
            return CKR_DATA_INVALID;
        case PfxShape::Refused:
            return CKR_FUNCTION_FAILED;
        }
        const unsigned char* cursor = plain;
        out.reset(reinterpret_cast<typename Opened::element_type*>(ASN1_item_d2i(nullptr, &cursor, size, item)));
        return out ? CKR_OK : CKR_DATA_INVALID;
    }

    DerivationBudget budget_;
    PartBudget parts_;
    std::vector<PasswordForm> forms_;
    PfxContents contents_;
};

} // namespace

CK_RV openPfx(const Bytes& file, const std::string& utf8Password, PfxContents& out)
{
    return PfxOpener(utf8Password).open(file, out);
}

} // namespace softtoken::crypto::detail
