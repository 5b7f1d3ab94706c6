/*
 * Turns stored RSA attributes into OpenSSL keys, and writes a key's numbers back as attributes.
 * Loading picks the components the wanted half needs and names them by a digest, under which the
 * key cache is searched. On a miss the key is built from an OSSL_PARAM array and cached once its
 * size is accepted. The same component tables drive both directions, so each attribute is paired
 * with its OpenSSL parameter in one place.
 */
#include "RsaKeyMaterial.h"

#include "AttributeValues.h"
#include "Crypto.h"
#include "KeyCache.h"
#include "LibraryContext.h"

#include <openssl/core_names.h>

#include <cstdint>
#include <vector>

namespace softtoken::crypto::detail {

namespace {

// Which attribute holds which OpenSSL key parameter.
struct Component {
    CK_ATTRIBUTE_TYPE attribute;
    const char* param;
};

constexpr Component kPublicParts[] = {
    {CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N},
    {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E},
};
constexpr Component kPrivateExponent = {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D};
// Used together or not at all; with them a private operation is several
// times faster.
constexpr Component kCrtParts[] = {
    {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1},
    {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2},
    {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1},
    {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2},
    {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
};

bool isRsa(const AttributeMap& attributes)
{
    auto it = attributes.find(CKA_KEY_TYPE);
    if (it == attributes.end())
        return true; // the caller knows what it stored
    return it->second == ulongValue(CKK_RSA);
}

// Names the two public parts rather than the secret ones, so a component added to the tables
// counts as secret unless it is listed here.
bool isSecret(const Component& part) { return part.attribute != CKA_MODULUS && part.attribute != CKA_PUBLIC_EXPONENT; }

// Collects big numbers for an OSSL_PARAM array; they must outlive the build.
class ParamList {
public:
    ParamList() : builder_(OSSL_PARAM_BLD_new()) {}

    bool push(const Component& part, const Bytes& value)
    {
        // Secret numbers make the builder put them in a block that is wiped
        // when the array is freed.
        BignumPtr number(isSecret(part) ? BN_secure_new() : BN_new());
        if (!builder_ || !number ||
            BN_bin2bn(value.data(), static_cast<int>(value.size()), number.get()) == nullptr ||
            !OSSL_PARAM_BLD_push_BN(builder_.get(), part.param, number.get()))
            return false;
        // The builder holds only a pointer to the number until build() copies it, so the number
        // has to stay alive in numbers_ until then.
        numbers_.push_back(std::move(number));
        return true;
    }

    OsslParamPtr build() { return OsslParamPtr(builder_ ? OSSL_PARAM_BLD_to_param(builder_.get()) : nullptr); }

private:
    ParamBuilderPtr builder_;
    std::vector<BignumPtr> numbers_;
};

bool hasAll(const AttributeMap& attributes, const auto& parts)
{
    for (const Component& part : parts)
        if (findValue(attributes, part.attribute) == nullptr)
            return false;
    return true;
}

// The number as big-endian bytes without leading zeros. Empty when the key lacks the parameter,
// and also for the number zero, which has no bytes; callers take both as missing.
Bytes bignumParam(const EVP_PKEY* pkey, const char* name)
{
    // Starting from null makes OpenSSL allocate the number, which this function then owns and
    // frees.
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey, name, &raw))
        return {};
    BignumPtr number(raw);
    Bytes out(BN_num_bytes(number.get()));
    BN_bn2bin(number.get(), out.data());
    return out;
}

} // namespace

CK_ULONG modulusLength(const AttributeMap& attributes)
{
    const Bytes* modulus = findValue(attributes, CKA_MODULUS);
    if (modulus == nullptr)
        return 0;
    // Stored moduli may carry leading zeros: 257 bytes starting with one 00 count as 256, and a
    // value of zeros alone counts as 0.
    auto first = modulus->begin();
    while (first != modulus->end() && *first == 0)
        ++first;
    return static_cast<CK_ULONG>(modulus->end() - first);
}

namespace {

// The components a key of this half is built from, in a fixed order.
std::vector<Component> componentsFor(const AttributeMap& attributes, KeyHalf half)
{
    // Gives two components for a public key, three for a private one, and eight when the whole CRT
    // set is there. The private exponent is added without a check, as loadRsaKey has already
    // looked for it.
    std::vector<Component> used(std::begin(kPublicParts), std::end(kPublicParts));
    if (half == KeyHalf::Private) {
        used.push_back(kPrivateExponent);
        if (hasAll(attributes, kCrtParts))
            used.insert(used.end(), std::begin(kCrtParts), std::end(kCrtParts));
    }
    return used;
}

// Names the built key in the cache: a digest, so the cache keeps no second
// copy of private material as its lookup key.
Bytes fingerprintOf(const AttributeMap& attributes, KeyHalf half, const std::vector<Component>& used)
{
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    // Hashed ahead of the material, so a public and a private key never share a cache entry.
    const unsigned char halfTag = half == KeyHalf::Private ? 1 : 0;
    if (!md || !EVP_DigestInit_ex(md.get(), sha256(), nullptr) || !EVP_DigestUpdate(md.get(), &halfTag, 1))
        return {};
    for (const Component& part : used) {
        const Bytes& value = attributes.at(part.attribute);
        // Type and length go in before each value, so the borders between values count too: 01 02
        // followed by 03 does not hash like 01 followed by 02 03.
        const std::uint64_t header[2] = {part.attribute, value.size()};
        if (!EVP_DigestUpdate(md.get(), header, sizeof header) ||
            !EVP_DigestUpdate(md.get(), value.data(), value.size()))
            return {};
    }
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!EVP_DigestFinal_ex(md.get(), digest.data(), &length))
        return {};
    digest.resize(length);
    return digest;
}

CK_RV buildKey(const AttributeMap& attributes, KeyHalf half, const std::vector<Component>& used,
               EvpPkeyPtr& out)
{
    ParamList params;
    for (const Component& part : used)
        if (!params.push(part, attributes.at(part.attribute)))
            return CKR_HOST_MEMORY;
    OsslParamPtr built = params.build();
    if (!built)
        return CKR_HOST_MEMORY;

    EvpPkeyCtxPtr ctx(newRsaKeyContext());
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, half == KeyHalf::Private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          built.get()) <= 0)
        return CKR_KEY_TYPE_INCONSISTENT;
    // Owned from here on, so the key is freed on the way out if its size is refused.
    out.reset(raw);
    const int bits = EVP_PKEY_get_bits(raw);
    if (bits < static_cast<int>(kMinRsaModulusBits) || bits > static_cast<int>(kMaxRsaModulusBits)) {
        out.reset();
        return CKR_KEY_SIZE_RANGE;
    }
    return CKR_OK;
}

} // namespace

CK_RV loadRsaKey(const AttributeMap& attributes, KeyHalf half, RsaKey& out)
{
    if (!contextReady())
        return CKR_FUNCTION_FAILED;
    // These checks must come before the components are gathered: the fingerprint and the build
    // read them with at(), which throws when an attribute is missing.
    if (!isRsa(attributes) || !hasAll(attributes, kPublicParts))
        return CKR_KEY_TYPE_INCONSISTENT;
    if (half == KeyHalf::Private && findValue(attributes, kPrivateExponent.attribute) == nullptr)
        return CKR_KEY_TYPE_INCONSISTENT;

    const std::vector<Component> used = componentsFor(attributes, half);
    // An empty fingerprint means the digest failed. The key is then built for this call alone,
    // neither looked up nor cached.
    const Bytes fingerprint = fingerprintOf(attributes, half, used);
    EvpPkeyPtr key = fingerprint.empty() ? nullptr : keyCache().find(fingerprint);
    if (!key) {
        if (CK_RV rv = buildKey(attributes, half, used, key); rv != CKR_OK)
            return rv;
        // Only a key that passed buildKey's size check gets here, so one found in the cache is not
        // measured again.
        if (!fingerprint.empty())
            keyCache().add(fingerprint, key.get());
    }
    // Rounds up to whole bytes: 2048 bits give 256, and 2041 bits give 256 as well.
    out.modulusBytes = static_cast<CK_ULONG>(EVP_PKEY_get_bits(key.get()) + 7) / 8;
    out.pkey = std::move(key);
    return CKR_OK;
}

Bytes rsaModulus(const EVP_PKEY* pkey) { return bignumParam(pkey, OSSL_PKEY_PARAM_RSA_N); }

// The maps are filled as the parts are read, so after false they may hold some of them and should
// be dropped.
bool storeRsaKey(const EVP_PKEY* pkey, AttributeMap& publicKey, AttributeMap& privateKey)
{
    for (const Component& part : kPublicParts) {
        Bytes value = bignumParam(pkey, part.param);
        if (value.empty())
            return false;
        publicKey[part.attribute] = value;
        privateKey[part.attribute] = std::move(value);
    }
    publicKey[CKA_MODULUS_BITS] = ulongValue(static_cast<CK_ULONG>(EVP_PKEY_get_bits(pkey)));

    privateKey[kPrivateExponent.attribute] = bignumParam(pkey, kPrivateExponent.param);
    if (privateKey[kPrivateExponent.attribute].empty())
        return false;
    // Stricter than loading, which can do without the CRT parts: here a key lacking one of them is
    // refused.
    for (const Component& part : kCrtParts) {
        privateKey[part.attribute] = bignumParam(pkey, part.param);
        if (privateKey[part.attribute].empty())
            return false;
    }
    return true;
}

} // namespace softtoken::crypto::detail
