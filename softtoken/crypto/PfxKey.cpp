#include "PfxKey.h"

#include "Crypto.h"
#include "DerReader.h"
#include "LibraryContext.h"

#include <openssl/objects.h>

#include <atomic>
#include <climits>

namespace softtoken::crypto::detail {

namespace {

std::atomic<std::uint64_t> keysDecoded{0};

// An INTEGER's length in bits, read from its content (leading zeros aside);
// -1 for a negative one, which no key holds.
int bitsOf(const unsigned char* bytes, std::size_t length)
{
    if (length > 0 && (*bytes & 0x80) != 0)
        return -1;
    while (length > 0 && *bytes == 0) {
        ++bytes;
        --length;
    }
    if (length > static_cast<std::size_t>(INT_MAX / 8))
        return INT_MAX;
    int bits = static_cast<int>(length) * 8;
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
    DerReader in(der, static_cast<std::size_t>(length));
    int bits[kTwoPrimeFields];
    if (!in.enter(der::kSequence))
        return CKR_FUNCTION_FAILED;
    for (int& field : bits) {
        const unsigned char* content = nullptr;
        std::size_t size = 0;
        if (!in.read(der::kInteger, content, size) || (field = bitsOf(content, size)) < 0)
            return CKR_FUNCTION_FAILED;
    }
    if (!in.leave() || bits[0] != 0)
        return CKR_FUNCTION_FAILED;
    const int modulusBits = bits[1];
    if (modulusBits > static_cast<int>(kMaxRsaModulusBits))
        return CKR_KEY_SIZE_RANGE;
    for (int i = 2; i < kTwoPrimeFields; ++i)
        if (bits[i] > modulusBits)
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
