#include "DerivationBudget.h"

#include "OsslPtr.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <iterator>

namespace softtoken::crypto::detail {

namespace {

using Pbe2ParamPtr = OsslPtr<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2ParamPtr = OsslPtr<PBKDF2PARAM, PBKDF2PARAM_free>;
using PbeParamPtr = OsslPtr<PBEPARAM, PBEPARAM_free>;

// The digests of SHA-1 and SHA-2: an iteration of PBKDF2 over any of them
// costs at most about twice one over SHA-256 (SHA-512's larger blocks, or
// SHA-1's two blocks of output for a 32-byte key).
constexpr int kShaDigests[] = {NID_sha1,   NID_sha224, NID_sha256,     NID_sha384,
                               NID_sha512, NID_sha512_224, NID_sha512_256};

bool isSha(int nid) { return std::find(std::begin(kShaDigests), std::end(kShaDigests), nid) != std::end(kShaDigests); }

// The MAC and the PKCS#5 v1 and PKCS#12 schemes hash once an iteration, which
// MD5 does faster still; as PBKDF2's HMAC it would cost three times SHA-256's.
bool digestAdmitted(int nid, bool hmacPerIteration) { return isSha(nid) || (nid == NID_md5 && !hmacPerIteration); }

template <class Params>
Params* decodeParameters(const ASN1_ITEM* item, const ASN1_TYPE* parameter)
{
    return parameter == nullptr ? nullptr : static_cast<Params*>(ASN1_TYPE_unpack_sequence(item, parameter));
}

} // namespace

bool DerivationBudget::admitMac(const PKCS12* p12)
{
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_INTEGER* iterations = nullptr;
    PKCS12_get0_mac(nullptr, &algorithm, nullptr, &iterations, p12);
    if (algorithm == nullptr)
        return false;
    // Without a count the MAC key takes one iteration.
    return digestAdmitted(OBJ_obj2nid(algorithm->algorithm), false) && admit(iterations);
}

bool DerivationBudget::admitDecryption(const X509_ALGOR* algorithm)
{
    if (algorithm == nullptr)
        return false;
    const int scheme = OBJ_obj2nid(algorithm->algorithm);
    if (scheme == NID_pbes2) {
        const Pbe2ParamPtr pbes2(decodeParameters<PBE2PARAM>(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
        if (!pbes2 || pbes2->keyfunc == nullptr || OBJ_obj2nid(pbes2->keyfunc->algorithm) != NID_id_pbkdf2)
            return false;
        const Pbkdf2ParamPtr pbkdf2(
            decodeParameters<PBKDF2PARAM>(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter));
        if (!pbkdf2)
            return false;
        // PBKDF2's pseudo-random function is HMAC-SHA-1 unless the file names another.
        const int prf = pbkdf2->prf == nullptr ? NID_hmacWithSHA1 : OBJ_obj2nid(pbkdf2->prf->algorithm);
        int digest = NID_undef;
        return EVP_PBE_find(EVP_PBE_TYPE_PRF, prf, nullptr, &digest, nullptr) == 1 && digestAdmitted(digest, true) &&
               admit(pbkdf2->iter);
    }
    // The PKCS#5 v1 and PKCS#12 schemes: the digest comes with the scheme,
    // the salt and the count in its parameters.
    int digest = NID_undef;
    if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, scheme, nullptr, &digest, nullptr) != 1 || !digestAdmitted(digest, false))
        return false;
    const PbeParamPtr pbe(decodeParameters<PBEPARAM>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter));
    return pbe && admit(pbe->iter);
}

bool DerivationBudget::admit(const ASN1_INTEGER* iterations)
{
    std::int64_t count = 1;
    if (iterations != nullptr && ASN1_INTEGER_get_int64(&count, iterations) != 1)
        return false;
    // A count below one costs no more than one iteration (OpenSSL runs it
    // once or refuses it).
    count = std::max<std::int64_t>(count, 1);
    if (count > kMaxIterations || count > kMaxFileIterations - spent_)
        return false;
    spent_ += count;
    return true;
}

} // namespace softtoken::crypto::detail
