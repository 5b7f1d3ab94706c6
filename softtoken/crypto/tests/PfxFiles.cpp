/*
 * Builds PKCS#12 files in memory from a recipe, and single certificates of chosen kinds, as DER
 * bytes. makePfx sorts bags into stacks, turns the stacks into safes, encodes each safe, joins
 * hand-written entries to them as raw bytes, and closes the file either as signed data or with an
 * optional MAC. Where a recipe states an iteration count too costly to run, the part is made with
 * a small count and the stated one is written over it afterwards. The holder's key and certificate
 * and a second RSA key are made once per process and shared by the files built. A step that fails
 * throws std::runtime_error.
 */
#include "PfxFiles.h"

#include "DerBuilding.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <utility>

namespace softtoken::pfx_files {

namespace {

// Throws instead of returning, so the code after a call may rely on the condition; `what` names
// the step that failed.
void require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(std::string("making a test PFX: ") + what);
}

// Plain pointers without a destructor: material() keeps the one instance, and whoever borrows from
// it must not free them.
struct Material {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

// A self-signed certificate of `key` named `holder` (and `moreEntries`
// one-letter units), padded with an extension of `padding` bytes when there
// are any; signed by `signer` when `key` cannot sign.
X509* selfSigned(EVP_PKEY* key, const char* holder, std::size_t padding = 0, int moreEntries = 0,
                 EVP_PKEY* signer = nullptr)
{
    X509* certificate = X509_new();
    X509_NAME* name = X509_NAME_new();
    // Location -1 with set 0 appends each unit as an RDN of its own, so moreEntries = 3 gives
    // OU=u, OU=u, OU=u and then the CN. The name is tested here too because the loop runs before
    // the check below.
    for (int i = 0; i < moreEntries; ++i)
        require(name && X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8,
                                                   reinterpret_cast<const unsigned char*>("u"), 1, -1, 0) == 1,
                "no name entry");
    // The chain stops at the first call that fails. Subject and issuer get the same name, version
    // 3 is what allows the extension added later, and the validity runs from now for 2 * 24 * 3600
    // = 172800 seconds, two days.
    require(certificate && name &&
                X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(holder),
                                           -1, -1, 0) == 1 &&
                X509_set_version(certificate, X509_VERSION_3) == 1 &&
                ASN1_INTEGER_set(X509_get_serialNumber(certificate), 29) == 1 &&
                X509_gmtime_adj(X509_getm_notBefore(certificate), 0) &&
                X509_gmtime_adj(X509_getm_notAfter(certificate), 2 * 24 * 3600) &&
                X509_set_subject_name(certificate, name) == 1 && X509_set_issuer_name(certificate, name) == 1 &&
                X509_set_pubkey(certificate, key) == 1,
            "no certificate");
    // Both setters above copied the name, so this one is still ours to free.
    X509_NAME_free(name);
    if (padding > 0) {
        // A private extension OpenSSL knows nothing of, so only its bytes count.
        ASN1_OBJECT* private_ = OBJ_txt2obj("1.3.6.1.4.1.55555.1", 1);
        ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
        const Bytes filler(padding, 0x5A);
        X509_EXTENSION* extension = nullptr;
        // The extension is assigned inside the condition, after the value has been filled, since
        // creating it copies the object and the value. X509_add_ext copies once more, which is why
        // all three are freed below.
        require(private_ && value && ASN1_OCTET_STRING_set(value, filler.data(), static_cast<int>(filler.size())) &&
                    (extension = X509_EXTENSION_create_by_OBJ(nullptr, private_, 0, value)) != nullptr &&
                    X509_add_ext(certificate, extension, -1) == 1,
                "no padding extension");
        X509_EXTENSION_free(extension);
        ASN1_OCTET_STRING_free(value);
        ASN1_OBJECT_free(private_);
    }
    // Signing comes last because the signature covers the name, the key and the padding. With a
    // separate signer the result does not verify under the certificate's own key, though issuer
    // and subject still match. X509_sign returns the signature's size, or 0 on failure.
    require(X509_sign(certificate, signer != nullptr ? signer : key, EVP_sha256()) > 0, "the certificate does not sign");
    return certificate;
}

// Made once and kept for the whole process.
const Material& material()
{
    // The language runs this initializer once even when threads race for it, and runs it again on
    // the next call if it throws. The cost of the RSA key is thus paid once, and every file holds
    // the same key and certificate.
    static const Material made = [] {
        Material m;
        m.key = EVP_RSA_gen(2048);
        require(m.key != nullptr, "no RSA key");
        m.certificate = selfSigned(m.key, "Holder");
        return m;
    }();
    return made;
}

// The key of the certificates beside the holder's.
EVP_PKEY* otherKey()
{
    // Stays owned by this static: callers borrow it, for certificates and as the signer for keys
    // that cannot sign.
    static EVP_PKEY* const key = EVP_RSA_gen(2048);
    require(key != nullptr, "no other RSA key");
    return key;
}

} // namespace

namespace {

// The certificate's DER; `certificate` and `key` are let go.
Bytes certificateDer(X509* certificate, EVP_PKEY* key)
{
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it has to go back through
    // OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    require(length > 0, "a certificate that does not encode");
    Bytes out(der, der + length);
    OPENSSL_free(der);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return out;
}

} // namespace

// Passes no key to let go of, because otherKey() is shared and must survive; freeing null does
// nothing.
Bytes otherCertificate() { return certificateDer(selfSigned(otherKey(), "Other"), nullptr); }

Bytes compressedEcCertificate(const char* curve)
{
    // The point format has to be set before selfSigned runs, as X509_set_pubkey encodes the key at
    // that moment. A compressed point carries x and one bit for y, so a reader has to compute a
    // square root to get y back.
    EVP_PKEY* key = EVP_EC_gen(curve);
    require(key != nullptr &&
                EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                               OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_COMPRESSED) == 1,
            "no EC key");
    return certificateDer(selfSigned(key, "EC"), key);
}

// Makes a certificate around a DSA key that has the right sizes but is random: p and q are merely
// odd, not tested for primality, and y belongs to no known private key. Only a public half exists,
// so otherKey() signs.
Bytes dsaCertificate(int pBits)
{
    BIGNUM* numbers[4] = {BN_new(), BN_new(), BN_new(), BN_new()}; // p, q, g, y
    // g and y are one bit shorter than p, which keeps them below it: for pBits = 2048, p has its
    // bit 2047 set while g and y end at bit 2046.
    const int bits[4] = {pBits, 256, pBits - 1, pBits - 1};
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    const char* names[4] = {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G,
                            OSSL_PKEY_PARAM_PUB_KEY};
    bool made = build != nullptr;
    // Once `made` is false the remaining turns do nothing, so one check after the loop covers all
    // four numbers.
    for (int i = 0; i < 4; ++i)
        made = made && numbers[i] != nullptr &&
               BN_rand(numbers[i], bits[i], BN_RAND_TOP_ONE, i < 2 ? BN_RAND_BOTTOM_ODD : BN_RAND_BOTTOM_ANY) == 1 &&
               OSSL_PARAM_BLD_push_BN(build, names[i], numbers[i]) == 1;
    // The builder refers to the pushed numbers until this call copies them, so they must not be
    // freed earlier.
    OSSL_PARAM* params = made ? OSSL_PARAM_BLD_to_param(build) : nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY* key = nullptr;
    made = params != nullptr && context != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
           EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    for (BIGNUM* number : numbers)
        BN_free(number);
    // Checked only after the frees above, so a failure to make the key leaves none of those
    // helpers behind.
    require(made, "no DSA key");
    return certificateDer(selfSigned(key, "DSA", 0, 0, otherKey()), key);
}

namespace {

// The bags a recipe puts before the key in the key's safe.
void addOtherParts(const PfxRecipe& recipe, STACK_OF(PKCS12_SAFEBAG)* bags)
{
    if (recipe.otherCertificates > 0) {
        // One certificate serves all the bags: each bag stores its own encoding of it, so the
        // copies are identical and signing is paid for once.
        X509* other =
            selfSigned(otherKey(), "Other", recipe.certificatePadding, recipe.certificateNameEntries);
        for (int i = 0; i < recipe.otherCertificates; ++i) {
            PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_cert(other);
            require(bag != nullptr, "no certificate bag");
            sk_PKCS12_SAFEBAG_push(bags, bag);
        }
        X509_free(other);
    }
    const Bytes secret(recipe.secretBagBytes, 0xA5);
    for (int i = 0; i < recipe.secretBags; ++i) {
        PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_secret(NID_pkcs7_data, V_ASN1_OCTET_STRING, secret.data(),
                                                           static_cast<int>(secret.size()));
        require(bag != nullptr, "no secret bag");
        sk_PKCS12_SAFEBAG_push(bags, bag);
    }
}

PKCS12_SAFEBAG* plainKeyBag(const Bytes& keyInfo)
{
    const unsigned char* cursor = keyInfo.data();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(keyInfo.size()));
    // On success the bag takes over `info`; only when no bag was made is it still ours to free.
    PKCS12_SAFEBAG* bag = info == nullptr ? nullptr : PKCS12_SAFEBAG_create0_p8inf(info);
    if (bag == nullptr)
        PKCS8_PRIV_KEY_INFO_free(info);
    require(bag != nullptr, "no plain key bag");
    return bag;
}

// The count a part is really derived with. If largestMadeCount were 1000, a stated 1000 would be
// run as it is and 1001 would become 2. Callers compare the result with the stated count and
// overwrite it when they differ; such a part no longer opens with the count it states. The result
// is narrowed to int, so largestMadeCount must fit one.
std::int64_t madeCount(const PfxRecipe& recipe, std::int64_t stated)
{
    return stated > recipe.largestMadeCount ? 2 : stated;
}

// PBKDF2's HMAC over each digest a recipe may name.
int hmacOf(int digest)
{
    constexpr std::pair<int, int> kHmacs[] = {
        {NID_sha1, NID_hmacWithSHA1},          {NID_sha224, NID_hmacWithSHA224},
        {NID_sha256, NID_hmacWithSHA256},      {NID_sha384, NID_hmacWithSHA384},
        {NID_sha512, NID_hmacWithSHA512},      {NID_sha512_224, NID_hmacWithSHA512_224},
        {NID_sha512_256, NID_hmacWithSHA512_256},
    };
    for (const auto& [named, hmac] : kHmacs)
        if (named == digest)
            return hmac;
    throw std::runtime_error("making a test PFX: no HMAC for the recipe's digest");
}

// The password-based encryption of a key bag or a safe, `count` iterations.
X509_ALGOR* encryption(KeyProtection protection, int digest, int count)
{
    // A null salt of length 0 makes OpenSSL draw a random one, so two files from one recipe
    // differ. The digest matters to the PBES2 case with PBKDF2 only, and scrypt ignores the count
    // as well, taking fixed costs. The caller owns the result.
    X509_ALGOR* algorithm = nullptr;
    switch (protection) {
    case KeyProtection::Pbes2Aes256:
        algorithm = PKCS5_pbe2_set_iv_ex(EVP_aes_256_cbc(), count, nullptr, 0, nullptr, hmacOf(digest), nullptr);
        break;
    case KeyProtection::Pkcs12TripleDes:
        algorithm = PKCS5_pbe_set_ex(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, count, nullptr, 0, nullptr);
        break;
    case KeyProtection::Pbes2Scrypt:
        algorithm = PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 1024, 8, 1);
        break;
    }
    require(algorithm != nullptr, "no encryption parameters");
    return algorithm;
}

template <class Params>
Params* unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameter)
{
    // Yields a decoded copy: changes to it reach the algorithm only when it is packed again, and
    // the caller frees it.
    auto* params = static_cast<Params*>(ASN1_TYPE_unpack_sequence(item, parameter));
    require(params != nullptr, "parameters that do not decode");
    return params;
}

// Writes `count` into the iteration count of a password-based encryption
// (PBES2 with PBKDF2, or a PKCS#12 scheme).
void restate(X509_ALGOR* algorithm, std::int64_t count)
{
    if (OBJ_obj2nid(algorithm->algorithm) == NID_pbes2) {
        PBE2PARAM* pbes2 = unpack<PBE2PARAM>(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter);
        PBKDF2PARAM* pbkdf2 = unpack<PBKDF2PARAM>(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter);
        // The count sits two levels deep, so the order matters: PBKDF2's parameters are packed
        // into the key function first, then the PBES2 parameters around them. The other way round,
        // the outer encoding would still hold the old count.
        require(ASN1_INTEGER_set_int64(pbkdf2->iter, count) == 1 &&
                    ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbkdf2, &pbes2->keyfunc->parameter) &&
                    ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbes2, &algorithm->parameter),
                "PBES2 count not restated");
        PBKDF2PARAM_free(pbkdf2);
        PBE2PARAM_free(pbes2);
    } else {
        // A PKCS#12 scheme keeps its count in the outermost parameters, so one packing is enough.
        PBEPARAM* pbe = unpack<PBEPARAM>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter);
        require(ASN1_INTEGER_set_int64(pbe->iter, count) == 1 &&
                    ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBEPARAM), pbe, &algorithm->parameter),
                "PBE count not restated");
        PBEPARAM_free(pbe);
    }
}

PKCS12_SAFEBAG* keyBag(const PfxRecipe& recipe)
{
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(material().key);
    require(info != nullptr, "no PKCS#8 key");
    const int count = static_cast<int>(madeCount(recipe, recipe.keyIterations));
    X509_ALGOR* algorithm = encryption(recipe.keyProtection, recipe.digest, count);
    // On success the encrypted key owns `algorithm`, so it is freed below only on failure. Length
    // -1 takes the password up to its terminating zero.
    X509_SIG* shrouded = PKCS8_set0_pbe_ex(recipe.password.c_str(), -1, info, algorithm, nullptr, nullptr);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (shrouded == nullptr)
        X509_ALGOR_free(algorithm);
    require(shrouded != nullptr, "the key does not encrypt");
    // Scrypt is left out because its parameters hold no PBKDF2 count to rewrite. For the others,
    // X509_SIG_getm points into the encrypted key itself, so the stated count lands in the bag
    // while the ciphertext stays as made.
    if (recipe.keyProtection != KeyProtection::Pbes2Scrypt && recipe.keyIterations != count) {
        X509_ALGOR* stated = nullptr;
        X509_SIG_getm(shrouded, &stated, nullptr);
        restate(stated, recipe.keyIterations);
    }
    PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create0_pkcs8(shrouded);
    require(bag != nullptr, "no key bag");
    return bag;
}

template <class T>
Bytes encoded(const T* object, int (*i2d)(const T*, unsigned char**))
{
    unsigned char* der = nullptr;
    const int length = i2d(object, &der);
    require(length > 0, "a part that does not encode");
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// Encrypts the bags as one SafeContents and leaves the stack to the caller. An empty stack still
// gives a valid safe that costs a derivation to open.
PKCS7* encryptedSafe(const PfxRecipe& recipe, STACK_OF(PKCS12_SAFEBAG)* bags, std::int64_t stated)
{
    const int count = static_cast<int>(madeCount(recipe, stated));
    PKCS7* safe = PKCS7_new();
    require(safe != nullptr && PKCS7_set_type(safe, NID_pkcs7_encrypted) == 1, "no encrypted safe");
    X509_ALGOR* algorithm = encryption(recipe.safeProtection, recipe.digest, count);
    PKCS7_ENC_CONTENT* content = safe->d.encrypted->enc_data;
    // PKCS7_set_type has already put an algorithm and an empty content in place; they are freed
    // before ours replace them.
    X509_ALGOR_free(content->algorithm);
    content->algorithm = algorithm;
    ASN1_OCTET_STRING_free(content->enc_data);
    content->enc_data = PKCS12_item_i2d_encrypt_ex(algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS),
                                                   recipe.password.c_str(), -1, bags, 1, nullptr, nullptr);
    require(content->enc_data != nullptr, "the safe does not encrypt");
    // Must follow the encryption, which reads its count from `algorithm`: restated earlier, the
    // stated count would really be run.
    if (stated != count)
        restate(algorithm, stated);
    return safe;
}

} // namespace

Bytes makePfx(const PfxRecipe& recipe)
{
    // The holder's certificate always goes into the first encrypted safe, so a recipe needs at
    // least one.
    require(!recipe.encryptedSafes.empty(), "no safe for the certificate");
    STACK_OF(PKCS12_SAFEBAG)* certificateBags = sk_PKCS12_SAFEBAG_new_null();
    STACK_OF(PKCS12_SAFEBAG)* keyBags = sk_PKCS12_SAFEBAG_new_null();
    PKCS12_SAFEBAG* certificate = PKCS12_SAFEBAG_create_cert(material().certificate);
    require(certificateBags && keyBags && certificate && PKCS12_add_friendlyname_utf8(certificate, "Holder", -1) == 1,
            "no certificate bag");
    // Either the key shares the certificate's stack or it gets its own. Within the chosen stack
    // the order is other certificates, secret bags, ready-made bags, the holder's certificate if
    // shared, and the key last.
    STACK_OF(PKCS12_SAFEBAG)* keySafe = recipe.keyInEncryptedSafe ? certificateBags : keyBags;
    addOtherParts(recipe, keySafe);
    for (const Bytes& der : recipe.bagsBeforeTheKey) {
        const unsigned char* cursor = der.data();
        PKCS12_SAFEBAG* bag = d2i_PKCS12_SAFEBAG(nullptr, &cursor, static_cast<long>(der.size()));
        require(bag != nullptr, "a bag that does not read");
        sk_PKCS12_SAFEBAG_push(keySafe, bag);
    }
    sk_PKCS12_SAFEBAG_push(certificateBags, certificate);
    sk_PKCS12_SAFEBAG_push(keySafe, recipe.plainKeyInfo.empty() ? keyBag(recipe) : plainKeyBag(recipe.plainKeyInfo));

    STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
    require(safes != nullptr, "no safes");
    sk_PKCS7_push(safes, encryptedSafe(recipe, certificateBags, recipe.encryptedSafes.front()));
    // Safes past the first are empty and add only their derivation: counts {1000, 5000, 7000} give
    // one safe with the certificate and two with nothing in them.
    for (std::size_t i = 1; i < recipe.encryptedSafes.size(); ++i) {
        STACK_OF(PKCS12_SAFEBAG)* none = sk_PKCS12_SAFEBAG_new_null();
        sk_PKCS7_push(safes, encryptedSafe(recipe, none, recipe.encryptedSafes[i]));
        sk_PKCS12_SAFEBAG_free(none);
    }
    // The key's own safe is plain data, not encrypted as a whole; the key bag inside carries its
    // own protection unless plainKeyInfo was given.
    if (!recipe.keyInEncryptedSafe)
        sk_PKCS7_push(safes, PKCS12_pack_p7data(keyBags));
    // The AuthenticatedSafe put together as DER, so that entries OpenSSL
    // would decode (and pay for) can join it as they are.
    std::vector<Bytes> entries;
    for (int i = 0; i < sk_PKCS7_num(safes); ++i)
        entries.push_back(encoded(sk_PKCS7_value(safes, i), i2d_PKCS7));
    entries.insert(entries.end(), recipe.moreEntries.begin(), recipe.moreEntries.end());
    const Bytes authenticatedSafe = tagged(0x30, joined(entries));
    // The encodings are copies, so the structures can go. Each bag was pushed onto just one stack,
    // hence is freed once.
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(certificateBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    // The signed form returns here and never gets a MAC, whatever macIterations says.
    if (!recipe.signingCertificates.empty())
        return sequence({tagged(0x02, {3}), signedDataEntry(recipe.signingCertificates, authenticatedSafe)});

    const Bytes unsealed = sequence(
        {tagged(0x02, {3}), sequence({oid(NID_pkcs7_data), tagged(0xA0, tagged(0x04, authenticatedSafe))})});
    const unsigned char* cursor = unsealed.data();
    // Decoded again only so that OpenSSL can compute the MAC; the AuthenticatedSafe stays an
    // opaque octet string, so its entries are not decoded. Without macIterations the file simply
    // has no MAC.
    PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, static_cast<long>(unsealed.size()));
    require(p12 != nullptr, "no PKCS#12 structure");
    if (recipe.macIterations) {
        const std::int64_t stated = *recipe.macIterations;
        const int count = static_cast<int>(madeCount(recipe, stated));
        require(PKCS12_set_mac(p12, recipe.password.c_str(), -1, nullptr, 0, count,
                               EVP_get_digestbynid(recipe.digest)) == 1,
                "no MAC");
        if (stated != count) {
            // OpenSSL hands out the MAC's count read-only; the file is ours to damage.
            const ASN1_INTEGER* iterations = nullptr;
            // The count field exists here because a replaced count is made as 2: for a count of 1,
            // the standard's default, OpenSSL leaves the field out and there would be nothing to
            // overwrite.
            PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12);
            require(iterations != nullptr &&
                        ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(iterations), stated) == 1,
                    "MAC count not restated");
        }
    }

    const Bytes file = encoded(p12, i2d_PKCS12);
    PKCS12_free(p12);
    return file;
}

} // namespace softtoken::pfx_files
