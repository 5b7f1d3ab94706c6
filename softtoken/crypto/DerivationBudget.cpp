#include "DerivationBudget.h"

#include "OsslPtr.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <iterator>
#include <optional>

namespace softtoken::crypto::detail {

namespace {

using Pbe2ParamPtr = OsslPtr<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2ParamPtr = OsslPtr<PBKDF2PARAM, PBKDF2PARAM_free>;
using PbeParamPtr = OsslPtr<PBEPARAM, PBEPARAM_free>;

// A cost in hundredths of a PBKDF2-HMAC-SHA-256 iteration; none when the
// derivation is refused outright.
using Cost = std::optional<std::int64_t>;

constexpr std::int64_t kMaxCost = kMaxDerivationCost * kWeightScale;

// The blocks of `digest`'s length that `length` bytes take; at least one: a
// chain runs once even for no output (the IV of an RC4 scheme).
std::int64_t blocksOf(int length, int digest)
{
    const EVP_MD* md = EVP_get_digestbynid(digest);
    const int size = md == nullptr ? 0 : EVP_MD_get_size(md);
    if (size <= 0)
        return 0;
    return std::max(1, (length + size - 1) / size);
}

// `blocks` chains of the stated count of iterations at `weight` each.
Cost weigh(const ASN1_INTEGER* iterations, int weight, std::int64_t blocks)
{
    std::int64_t count = 1;
    if (weight <= 0 || blocks <= 0 || (iterations != nullptr && ASN1_INTEGER_get_int64(&count, iterations) != 1))
        return std::nullopt;
    // A count below one costs no more than one iteration (OpenSSL runs it
    // once or refuses it). One past the whole share is refused before the
    // product could overflow (every weight is at least a hundredth).
    count = std::max<std::int64_t>(count, 1);
    if (count > kMaxCost)
        return std::nullopt;
    return count * weight * blocks;
}

// The MAC's key: one chain of the PKCS#12 derivation with the MAC's digest
// (1 iteration when the file states none).
Cost macCost(const PKCS12* p12)
{
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_INTEGER* iterations = nullptr;
    PKCS12_get0_mac(nullptr, &algorithm, nullptr, &iterations, p12);
    const DigestWeight* weight = algorithm == nullptr ? nullptr : weightOf(OBJ_obj2nid(algorithm->algorithm));
    return weight == nullptr ? std::nullopt : weigh(iterations, weight->hash, 1);
}

template <class Params>
Params* decodeParameters(const ASN1_ITEM* item, const ASN1_TYPE* parameter)
{
    return parameter == nullptr ? nullptr : static_cast<Params*>(ASN1_TYPE_unpack_sequence(item, parameter));
}

// PBES2: PBKDF2 derives the cipher's key; the IV is in the parameters.
Cost pbes2Cost(const X509_ALGOR* algorithm)
{
    const Pbe2ParamPtr pbes2(decodeParameters<PBE2PARAM>(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
    if (!pbes2 || pbes2->keyfunc == nullptr || pbes2->encryption == nullptr ||
        OBJ_obj2nid(pbes2->keyfunc->algorithm) != NID_id_pbkdf2)
        return std::nullopt;
    const Pbkdf2ParamPtr pbkdf2(decodeParameters<PBKDF2PARAM>(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter));
    if (!pbkdf2)
        return std::nullopt;
    // PBKDF2's pseudo-random function is HMAC-SHA-1 unless the file names another.
    const int prf = pbkdf2->prf == nullptr ? NID_hmacWithSHA1 : OBJ_obj2nid(pbkdf2->prf->algorithm);
    int digest = NID_undef;
    const DigestWeight* weight =
        EVP_PBE_find(EVP_PBE_TYPE_PRF, prf, nullptr, &digest, nullptr) == 1 ? weightOf(digest) : nullptr;
    const EVP_CIPHER* cipher = EVP_get_cipherbyobj(pbes2->encryption->algorithm);
    if (weight == nullptr || cipher == nullptr)
        return std::nullopt;
    // OpenSSL derives the key length of the cipher as the parameters set it
    // up, and refuses a stated length that differs. A cipher whose
    // parameters may change its length is weighed at the length stated, or
    // at the longest key there is.
    long keyLength = EVP_CIPHER_get_key_length(cipher);
    if (EVP_CIPHER_get_flags(cipher) & EVP_CIPH_VARIABLE_LENGTH)
        keyLength = pbkdf2->keylength == nullptr ? EVP_MAX_KEY_LENGTH : ASN1_INTEGER_get(pbkdf2->keylength);
    if (keyLength <= 0 || keyLength > EVP_MAX_KEY_LENGTH)
        return std::nullopt;
    return weigh(pbkdf2->iter, weight->hmac, blocksOf(static_cast<int>(keyLength), digest));
}

// The schemes before PBES2, and the chains of hashes each runs: PKCS#5 v1
// takes key and IV from one digest, the PKCS#12 schemes run one chain for
// each digest length of key and one for the IV. Their digest and cipher come
// with the scheme. (MD2's are not admitted.)
enum class SchemeKind { Pkcs5v1, Pkcs12 };
struct LegacyScheme {
    int scheme;
    SchemeKind kind;
};
constexpr LegacyScheme kLegacySchemes[] = {
    {NID_pbeWithMD5AndDES_CBC, SchemeKind::Pkcs5v1},
    {NID_pbeWithMD5AndRC2_CBC, SchemeKind::Pkcs5v1},
    {NID_pbeWithSHA1AndDES_CBC, SchemeKind::Pkcs5v1},
    {NID_pbeWithSHA1AndRC2_CBC, SchemeKind::Pkcs5v1},
    {NID_pbe_WithSHA1And128BitRC4, SchemeKind::Pkcs12},
    {NID_pbe_WithSHA1And40BitRC4, SchemeKind::Pkcs12},
    {NID_pbe_WithSHA1And3_Key_TripleDES_CBC, SchemeKind::Pkcs12},
    {NID_pbe_WithSHA1And2_Key_TripleDES_CBC, SchemeKind::Pkcs12},
    {NID_pbe_WithSHA1And128BitRC2_CBC, SchemeKind::Pkcs12},
    {NID_pbe_WithSHA1And40BitRC2_CBC, SchemeKind::Pkcs12},
};

Cost legacyCost(const X509_ALGOR* algorithm, int scheme)
{
    const auto known = std::find_if(std::begin(kLegacySchemes), std::end(kLegacySchemes),
                                    [scheme](const LegacyScheme& s) { return s.scheme == scheme; });
    int cipherNid = NID_undef, digest = NID_undef;
    if (known == std::end(kLegacySchemes) ||
        EVP_PBE_find(EVP_PBE_TYPE_OUTER, scheme, &cipherNid, &digest, nullptr) != 1)
        return std::nullopt;
    const DigestWeight* weight = weightOf(digest);
    const EVP_CIPHER* cipher = EVP_get_cipherbynid(cipherNid);
    const PbeParamPtr pbe(decodeParameters<PBEPARAM>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter));
    if (weight == nullptr || cipher == nullptr || !pbe)
        return std::nullopt;
    const std::int64_t chains = known->kind == SchemeKind::Pkcs5v1
                                    ? 1
                                    : blocksOf(EVP_CIPHER_get_key_length(cipher), digest) +
                                          blocksOf(EVP_CIPHER_get_iv_length(cipher), digest);
    return weigh(pbe->iter, weight->hash, chains);
}

// A decryption under `algorithm` (an encrypted safe's or a shrouded key
// bag's): PBES2 with PBKDF2, or a PKCS#5 v1 or PKCS#12 scheme. Parameters
// that do not decode are refused.
Cost decryptionCost(const X509_ALGOR* algorithm)
{
    if (algorithm == nullptr)
        return std::nullopt;
    const int scheme = OBJ_obj2nid(algorithm->algorithm);
    return scheme == NID_pbes2 ? pbes2Cost(algorithm) : legacyCost(algorithm, scheme);
}

const X509_ALGOR* macAlgorithm(const PKCS12* p12)
{
    const X509_ALGOR* algorithm = nullptr;
    PKCS12_get0_mac(nullptr, &algorithm, nullptr, nullptr, p12);
    return algorithm;
}

} // namespace

const DigestWeight* weightOf(int digest)
{
    const auto found = std::find_if(std::begin(kDigestWeights), std::end(kDigestWeights),
                                    [digest](const DigestWeight& w) { return w.digest == digest; });
    return found == std::end(kDigestWeights) ? nullptr : found;
}

bool DerivationBudget::reserve(const PKCS12* p12, const std::vector<const X509_ALGOR*>& decryptions,
                               const X509_ALGOR* key, std::size_t passwordForms)
{
    const bool mac = PKCS12_mac_present(p12) == 1;
    if (mac) {
        const Cost cost = macCost(p12);
        if (!cost || !setAside(macAlgorithm(p12), *cost, passwordForms))
            return false;
    }
    for (std::size_t i = 0; i < decryptions.size(); ++i) {
        const Cost cost = decryptionCost(decryptions[i]);
        if (!cost || !setAside(decryptions[i], *cost, !mac && i == 0 ? passwordForms : 1))
            return false;
    }
    key_ = key;
    return true;
}

bool DerivationBudget::setAside(const X509_ALGOR* algorithm, std::int64_t cost, std::size_t attempts)
{
    // attempts * cost must fit in what is left, asked without the product.
    const std::int64_t affordable = (kMaxCost - reserved_) / std::max<std::int64_t>(cost, 1);
    if (algorithm == nullptr || static_cast<std::int64_t>(attempts) > affordable)
        return false;
    reservations_.push_back({algorithm, cost, attempts});
    reserved_ += cost * static_cast<std::int64_t>(attempts);
    return true;
}

template <class CostOf>
bool DerivationBudget::admit(const X509_ALGOR* algorithm, CostOf costOf)
{
    const auto reserved = std::find_if(reservations_.begin(), reservations_.end(), [algorithm](const Reservation& r) {
        return r.algorithm == algorithm && r.attempts > 0;
    });
    if (reserved != reservations_.end()) {
        --reserved->attempts;
        reserved_ -= reserved->cost;
        spent_ += reserved->cost;
        return true;
    }
    const Cost cost = costOf();
    if (!cost || *cost > kMaxCost - spent_ - reserved_)
        return false;
    spent_ += *cost;
    return true;
}

void DerivationBudget::release(const X509_ALGOR* algorithm)
{
    for (Reservation& r : reservations_)
        if (r.algorithm == algorithm) {
            reserved_ -= r.cost * static_cast<std::int64_t>(r.attempts);
            r.attempts = 0;
        }
}

bool DerivationBudget::admitMac(const PKCS12* p12)
{
    return admit(macAlgorithm(p12), [p12] { return macCost(p12); });
}

bool DerivationBudget::admitSafe(const X509_ALGOR* algorithm)
{
    return admit(algorithm, [algorithm] { return decryptionCost(algorithm); });
}

bool DerivationBudget::admitKey(const X509_ALGOR* algorithm)
{
    if (algorithm != key_)
        release(key_);
    return admit(algorithm, [algorithm] { return decryptionCost(algorithm); });
}

} // namespace softtoken::crypto::detail
