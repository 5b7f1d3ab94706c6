/*
 * Moves RSA key material between token objects, blob bytes and OpenSSL, and judges whether it is
 * usable. For a public key, FillFromToken sets the fields and parts that PublicPartIsRsa,
 * IsKeyTaken and Serialize then read. For a private blob, Parse only splits the bytes. Whether the
 * lengths agree and the numbers form a key is left to Consistent, PublicPartIsRsa and FormsRsaKey,
 * so a successful Parse alone says nothing about the key.
 */
#include "KeyBlobs.h"

#include <algorithm>
#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "KeyLengths.h"

namespace ksp {

namespace {

// Each byte is widened before its shift: a plain p[3] << 24 would be done in int and could reach
// the sign bit.
uint32_t ReadLe32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void WriteLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A big-endian number without its leading zero bytes (zero keeps one).
void Shorten(SecretBytes &number) {
    const uint8_t *bytes = number.Data();
    std::size_t leadingZeros = 0;
    // Stopping one byte short keeps the last byte even when it is zero: 00 01 00 01 becomes 01 00
    // 01, and 00 00 becomes 00. An empty number is left alone.
    while (leadingZeros + 1 < number.Size() && bytes[leadingZeros] == 0)
        ++leadingZeros;
    if (leadingZeros > 0) {
        // The bytes are copied out first, so Assign is not given a pointer into the buffer it
        // replaces.
        const std::vector<uint8_t> shortest(bytes + leadingZeros, bytes + number.Size());
        number.Assign(shortest.data(), shortest.size());
    }
}

} // namespace

SECURITY_STATUS PublicKeyBlob::FillFromToken(CryptokiLibrary *library, CK_SESSION_HANDLE session,
                                             CK_OBJECT_HANDLE handle) {
    if (library == nullptr || session == 0 || handle == 0)
        return NTE_INVALID_PARAMETER;
    CK_FUNCTION_LIST &p11 = *library->Standard();
    CK_ULONG bits = 0;
    CK_ATTRIBUTE read[] = {{CKA_MODULUS, nullptr, 0}, {CKA_MODULUS_BITS, nullptr, 0}, {CKA_PUBLIC_EXPONENT, nullptr, 0}};
    // With null value pointers the token fills in only the lengths. The bound also catches the
    // all-ones length that PKCS #11 reports for an attribute it cannot give, before anything is
    // sized by it.
    if (p11.C_GetAttributeValue(session, handle, read, 3) != CKR_OK || read[0].ulValueLen > UINT32_MAX / 2 ||
        read[2].ulValueLen > UINT32_MAX / 2)
        return NTE_INTERNAL_ERROR;
    modulus.Resize(read[0].ulValueLen);
    publicExponent.Resize(read[2].ulValueLen);
    read[0].pValue = modulus.Data();
    read[1] = {CKA_MODULUS_BITS, &bits, sizeof bits}; // read, not used: the modulus bytes decide
    read[2].pValue = publicExponent.Data();
    if (p11.C_GetAttributeValue(session, handle, read, 3) != CKR_OK)
        return NTE_INTERNAL_ERROR;
    // Must come before the lengths are taken: a 2048-bit modulus stored as 257 bytes with a
    // leading zero would otherwise count as 2056 bits.
    Shorten(modulus);
    Shorten(publicExponent);
    magic = BCRYPT_RSAPUBLIC_MAGIC;
    modulusLength = static_cast<uint32_t>(modulus.Size());
    bitLength = 8 * modulusLength;
    publicExponentLength = static_cast<uint32_t>(publicExponent.Size());
    return 0;
}

void PublicKeyBlob::Serialize(uint8_t *output, uint32_t *length) const {
    *length = Size();
    if (output == nullptr || modulus.Empty() || publicExponent.Empty())
        return;
    const uint32_t header[] = {magic, bitLength, publicExponentLength, modulusLength, 0, 0};
    for (int i = 0; i < 6; ++i)
        WriteLe32(output + 4 * i, header[i]);
    // The exponent precedes the modulus: with a 3-byte exponent and a 256-byte modulus they start
    // at offsets 24 and 27, and the blob ends at 283.
    std::copy_n(publicExponent.Data(), publicExponentLength, output + kBlobHeaderBytes);
    std::copy_n(modulus.Data(), modulusLength, output + kBlobHeaderBytes + publicExponentLength);
}

SECURITY_STATUS PrivateKeyBlob::Parse(const uint8_t *blob, uint32_t length, std::span<const uint32_t> magics) {
    if (blob == nullptr)
        return NTE_INVALID_PARAMETER;
    if (length < kBlobHeaderBytes)
        return NTE_BUFFER_TOO_SMALL;
    // The header fields are overwritten before the checks below, so after a failure they may
    // describe a blob whose parts were never taken.
    magic = ReadLe32(blob);
    bitLength = ReadLe32(blob + 4);
    publicExponentLength = ReadLe32(blob + 8);
    modulusLength = ReadLe32(blob + 12);
    prime1Length = ReadLe32(blob + 16);
    prime2Length = ReadLe32(blob + 20);
    if (std::find(magics.begin(), magics.end(), magic) == magics.end())
        return NTE_BAD_DATA;
    full = magic == BCRYPT_RSAFULLPRIVATE_MAGIC;

    const uint64_t e = publicExponentLength, n = modulusLength, p = prime1Length, q = prime2Length;
    // For a full 2048-bit blob with a 3-byte exponent this is 24 + 3 + 256 + 128 + 128 = 539, and
    // the private parts add 640, giving 1179. Bytes beyond the announced total are ignored.
    uint64_t announced = kBlobHeaderBytes + e + n + p + q;
    if (full)
        announced += p + q + p + n; // exponent1, exponent2, coefficient, private exponent
    if (announced > length)
        return NTE_BUFFER_TOO_SMALL;

    const uint8_t *at = blob + kBlobHeaderBytes;
    // Each call moves the read position on, so the calls must follow the blob's layout. The total
    // checked above covers them all.
    auto take = [&at](SecretBytes &part, uint32_t count) {
        part.Assign(at, count);
        at += count;
    };
    take(publicExponent, publicExponentLength);
    take(modulus, modulusLength);
    take(prime1, prime1Length);
    take(prime2, prime2Length);
    if (full) {
        take(exponent1, prime1Length);
        take(exponent2, prime2Length);
        take(coefficient, prime1Length);
        take(privateExponent, modulusLength);
    }
    return 0;
}

// A multiple of 16 bits makes both the modulus and half of it whole bytes: 2048 gives 256 and 128.
// Only header lengths are compared, not the parts' values.
bool PrivateKeyBlob::Consistent(bool privateParts) const {
    if (bitLength == 0 || bitLength % 16 != 0 || modulusLength != bitLength / 8)
        return false;
    if (!privateParts)
        return true;
    const uint32_t half = bitLength / 16;
    return prime1Length != 0 && prime2Length != 0 && prime1Length <= half && prime2Length <= half;
}

bool PublicKeyBlob::PublicPartIsRsa() const {
    if (publicExponent.Empty() || modulus.Empty() || modulus.Size() * 8 != bitLength)
        return false;
    const uint8_t *e = publicExponent.Data();
    const std::size_t last = publicExponent.Size() - 1;
    // Odd rules out 0, 2 and every even value; of the odd ones only 1 is
    // below 3.
    const bool exponentIsOne = e[last] == 1 && std::all_of(e, e + last, [](uint8_t b) { return b == 0; });
    // 65537 is 01 00 01: its last byte is 1, but the leading 01 keeps it from being taken for one.
    const bool exponentSound = (e[last] & 1) != 0 && !exponentIsOne;
    // Odd also rules out zero; the top bit set gives exactly BitLength bits.
    const uint8_t *n = modulus.Data();
    const bool modulusSound = (n[modulus.Size() - 1] & 1) != 0 && (n[0] & 0x80) != 0;
    return exponentSound && modulusSound;
}

// The exponent length counts bytes without leading zeros after FillFromToken, so padding on the
// token does not get a key refused.
bool PublicKeyBlob::IsKeyTaken(const NCRYPT_SUPPORTED_LENGTHS &lengths) const {
    return publicExponentLength <= kExponentBytes && PublicPartIsRsa() && IsSupportedLength(lengths, bitLength);
}

bool PrivateKeyBlob::FormsRsaKey() const {
    if (!full)
        return false;
    struct BnFree {
        void operator()(BIGNUM *b) const { BN_clear_free(b); }
    };
    // Both arrays run in the same order, since the loop below pairs them by index.
    const SecretBytes *const parts[] = {&modulus, &publicExponent, &privateExponent, &prime1,
                                        &prime2,  &exponent1,      &exponent2,       &coefficient};
    const char *const names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                                 OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                                 OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                                 OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    // The builder keeps pointers to these numbers until OSSL_PARAM_BLD_to_param reads them, so
    // they must live at least that long.
    std::unique_ptr<BIGNUM, BnFree> numbers[8];
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!build)
        return false;
    for (int i = 0; i < 8; ++i) {
        numbers[i].reset(BN_bin2bn(parts[i]->Data(), static_cast<int>(parts[i]->Size()), nullptr));
        if (!numbers[i] || OSSL_PARAM_BLD_push_BN(build.get(), names[i], numbers[i].get()) != 1)
            return false;
    }
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                         OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> fromData(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY *made = nullptr;
    if (!params || !fromData || EVP_PKEY_fromdata_init(fromData.get()) != 1 ||
        EVP_PKEY_fromdata(fromData.get(), &made, EVP_PKEY_KEYPAIR, params.get()) != 1)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(made, EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(EVP_PKEY_CTX_new_from_pkey(nullptr, made, nullptr),
                                                                      EVP_PKEY_CTX_free);
    // OpenSSL can also return zero or a negative value here, so only exactly 1 counts as a pass.
    return check && EVP_PKEY_pairwise_check(check.get()) == 1;
}

} // namespace ksp
