#include "PfxKey.h"

#include "Crypto.h"
#include "LibraryContext.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <atomic>

namespace softtoken::crypto::detail {

namespace {

std::atomic<std::uint64_t> keysDecoded{0};

void freeSequence(ASN1_SEQUENCE_ANY* sequence) { sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free); }
using SequencePtr = OsslPtr<ASN1_SEQUENCE_ANY, freeSequence>;

// An INTEGER's length in bits, read from its bytes (leading zeros aside).
int bitsOf(const ASN1_INTEGER* integer)
{
    const unsigned char* bytes = ASN1_STRING_get0_data(integer);
    int length = ASN1_STRING_length(integer);
    while (length > 0 && *bytes == 0) {
        ++bytes;
        --length;
    }
    int bits = length * 8;
    for (unsigned char top = length > 0 ? *bytes : 0x80; (top & 0x80) == 0; top = static_cast<unsigned char>(top << 1))
        --bits;
    return bits;
}

// The fields of a two-prime RSAPrivateKey: version 0, then the modulus, the
// exponents, the primes and the CRT values, all INTEGERs. A later version
// adds the other primes' sequence, which the token cannot use.
constexpr int kTwoPrimeFields = 9;

CK_RV checkRsaKey(const unsigned char* der, int length)
{
    const SequencePtr fields(d2i_ASN1_SEQUENCE_ANY(nullptr, &der, length));
    if (!fields || sk_ASN1_TYPE_num(fields.get()) != kTwoPrimeFields)
        return CKR_FUNCTION_FAILED;
    for (int i = 0; i < kTwoPrimeFields; ++i)
        if (ASN1_TYPE_get(sk_ASN1_TYPE_value(fields.get(), i)) != V_ASN1_INTEGER)
            return CKR_FUNCTION_FAILED;
    const auto bitsAt = [&](int i) { return bitsOf(sk_ASN1_TYPE_value(fields.get(), i)->value.integer); };
    const int modulusBits = bitsAt(1);
    if (bitsAt(0) != 0)
        return CKR_FUNCTION_FAILED;
    if (modulusBits > static_cast<int>(kMaxRsaModulusBits))
        return CKR_KEY_SIZE_RANGE;
    for (int i = 2; i < kTwoPrimeFields; ++i)
        if (bitsAt(i) > modulusBits)
            return CKR_FUNCTION_FAILED;
    return CKR_OK;
}

} // namespace

CK_RV decodePfxKey(const PKCS8_PRIV_KEY_INFO* info, EvpPkeyPtr& out)
{
    const ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* key = nullptr;
    int length = 0;
    if (PKCS8_pkey_get0(&algorithm, &key, &length, nullptr, info) != 1 ||
        OBJ_obj2nid(algorithm) != NID_rsaEncryption)
        return CKR_FUNCTION_FAILED;
    if (CK_RV rv = checkRsaKey(key, length); rv != CKR_OK)
        return rv;
    ++keysDecoded;
    out.reset(EVP_PKCS82PKEY_ex(info, libraryContext(), nullptr));
    return out ? CKR_OK : CKR_FUNCTION_FAILED;
}

std::uint64_t pfxKeysDecoded() { return keysDecoded.load(); }

} // namespace softtoken::crypto::detail
