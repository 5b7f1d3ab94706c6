// RSA through the engine: mechanisms offered, key generation, and one-shot
// operations checked against OpenSSL used directly by the test.

#include "Crypto.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <cstring>
#include <thread>

namespace softtoken::crypto {
namespace {

using namespace testing;

TEST(CryptoMechanisms, OffersRsaWithTokenKeySizes)
{
    struct Case {
        CK_MECHANISM_TYPE type;
        CK_FLAGS flags;
    };
    const CK_FLAGS all = CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY;
    const Case cases[] = {
        {CKM_RSA_PKCS_KEY_PAIR_GEN, CKF_GENERATE_KEY_PAIR},
        {CKM_RSA_PKCS, all},
        {CKM_RSA_X_509, all},
        {CKM_SHA1_RSA_PKCS, CKF_SIGN | CKF_VERIFY},
        {CKM_SHA256_RSA_PKCS, CKF_SIGN | CKF_VERIFY},
        {CKM_SHA384_RSA_PKCS, CKF_SIGN | CKF_VERIFY},
        {CKM_SHA512_RSA_PKCS, CKF_SIGN | CKF_VERIFY},
    };
    // Equal counts plus a successful lookup of each distinct case mean the engine offers these
    // mechanisms and no others.
    ASSERT_EQ(mechanisms().size(), std::size(cases));
    for (const Case& c : cases) {
        const MechanismEntry* entry = findMechanism(c.type);
        ASSERT_NE(entry, nullptr) << std::hex << c.type;
        EXPECT_EQ(entry->info.flags, c.flags) << std::hex << c.type;
        EXPECT_EQ(entry->info.ulMinKeySize, 1024u);
        EXPECT_EQ(entry->info.ulMaxKeySize, 4096u);
    }
    EXPECT_EQ(findMechanism(CKM_MD5_RSA_PKCS), nullptr);
    EXPECT_EQ(findMechanism(CKM_AES_CBC), nullptr);
}

// One 2048-bit pair shared by the operation tests: generating is slow.
class CryptoRsaOperations : public ::testing::Test {
protected:
    // gtest runs this once, before the first test of the suite. The engine makes the pair as
    // attribute maps, and pub_ and priv_ hold the same keys in OpenSSL's form for checks that
    // bypass the engine.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(generateRsaKeyPair(2048, {}, publicKey_, privateKey_), CKR_OK);
        pub_ = publicKeyOf(publicKey_);
        priv_ = privateKeyOf(privateKey_);
        ASSERT_TRUE(pub_ && priv_);
    }
    static void TearDownTestSuite()
    {
        pub_.reset();
        priv_.reset();
    }

    static constexpr CK_ULONG kBytes = 256;
    // Shared by the whole suite, so a test that needs a damaged or altered key must change a copy;
    // a change made here would reach later tests.
    static inline AttributeMap publicKey_, privateKey_;
    static inline Pkey pub_, priv_;
};

struct SignCase {
    CK_MECHANISM_TYPE mechanism;
    const char* digest; // for the independent check; null: data signed as is
    size_t dataLength;
};

// For the raw mechanism the data is what gets signed, typically a DigestInfo.
const SignCase kSignCases[] = {
    {CKM_RSA_PKCS, nullptr, 35},
    {CKM_RSA_PKCS, nullptr, 0},
    {CKM_RSA_PKCS, nullptr, 256 - 11},
    {CKM_SHA1_RSA_PKCS, "SHA1", 1000},
    {CKM_SHA256_RSA_PKCS, "SHA256", 0},
    {CKM_SHA256_RSA_PKCS, "SHA256", 5000},
    {CKM_SHA384_RSA_PKCS, "SHA384", 77},
    {CKM_SHA512_RSA_PKCS, "SHA512", 77},
};

// Byte i is seed + 7 * i modulo 256: 1, 8, 15 for the default seed. As 7 is odd, values repeat
// only after 256 bytes, so a shifted or cut block shows up in a comparison.
Bytes patterned(size_t length, uint8_t seed = 1)
{
    Bytes data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

TEST_F(CryptoRsaOperations, SignaturesVerifyWithOpensslAndWithTheEngine)
{
    for (const SignCase& c : kSignCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.mechanism << std::dec << " length " << c.dataLength);
        const Bytes data = patterned(c.dataLength);
        Bytes signature;
        ASSERT_EQ(sign(c.mechanism, privateKey_, data, signature), CKR_OK);
        EXPECT_EQ(signature.size(), kBytes);
        EXPECT_TRUE(opensslVerifies(pub_.get(), c.digest, data, signature));
        EXPECT_EQ(verify(c.mechanism, publicKey_, data, signature), CKR_OK);

        Bytes tamperedSignature = signature;
        tamperedSignature[kBytes / 2] ^= 0x01;
        EXPECT_EQ(verify(c.mechanism, publicKey_, data, tamperedSignature), CKR_SIGNATURE_INVALID);
        Bytes otherData = data;
        otherData.push_back(0);
        // Without a digest the data must fit in 245 bytes. The 245-byte case grows to 246 and is
        // left out, while 35 and 0 become 36 and 1 and are checked; digested data has no such
        // limit.
        if (otherData.size() <= kBytes - 11 || c.digest != nullptr) {
            EXPECT_EQ(verify(c.mechanism, publicKey_, otherData, signature), CKR_SIGNATURE_INVALID);
        }
    }
}

TEST_F(CryptoRsaOperations, RawMechanismWorksOnWholeBlocks)
{
    // A short block is a small number: it must be signed as if left-padded.
    const Bytes data = patterned(20);
    Bytes signature;
    ASSERT_EQ(sign(CKM_RSA_X_509, privateKey_, data, signature), CKR_OK);
    ASSERT_EQ(signature.size(), kBytes);
    // The unpadded public-key operation undoes the signature and shows the exact block that was
    // signed: 236 zero bytes, then the 20 data bytes.
    const auto recovered = opensslEncrypt(pub_.get(), RSA_NO_PADDING, signature);
    Bytes expected(kBytes - data.size(), 0);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(recovered, expected);
    EXPECT_EQ(verify(CKM_RSA_X_509, publicKey_, data, signature), CKR_OK);
    signature[3] ^= 0x10;
    EXPECT_EQ(verify(CKM_RSA_X_509, publicKey_, data, signature), CKR_SIGNATURE_INVALID);

    Bytes cipher;
    ASSERT_EQ(encrypt(CKM_RSA_X_509, publicKey_, data, cipher), CKR_OK);
    EXPECT_EQ(opensslDecrypt(priv_.get(), RSA_NO_PADDING, cipher), expected);
    Bytes plain;
    // Raw decryption has no padding to strip, so it gives back the full 256-byte block and not the
    // 20 bytes that went in.
    ASSERT_EQ(decrypt(CKM_RSA_X_509, privateKey_, cipher, plain), CKR_OK);
    EXPECT_EQ(plain, expected);
}

TEST_F(CryptoRsaOperations, EncryptionRoundTripsBothWaysWithOpenssl)
{
    for (size_t length : {size_t{0}, size_t{1}, size_t{32}, size_t{kBytes - 11}}) {
        SCOPED_TRACE(length);
        const Bytes plain = patterned(length, 9);
        Bytes cipher;
        ASSERT_EQ(encrypt(CKM_RSA_PKCS, publicKey_, plain, cipher), CKR_OK);
        EXPECT_EQ(cipher.size(), kBytes);
        EXPECT_EQ(opensslDecrypt(priv_.get(), RSA_PKCS1_PADDING, cipher), plain);

        // The padding is random, so two ciphertexts of one text cannot be compared; the other
        // direction is tested by decrypting what OpenSSL made.
        const auto theirs = opensslEncrypt(pub_.get(), RSA_PKCS1_PADDING, plain);
        ASSERT_TRUE(theirs && theirs->size() == kBytes);
        Bytes decrypted;
        ASSERT_EQ(decrypt(CKM_RSA_PKCS, privateKey_, *theirs, decrypted), CKR_OK);
        EXPECT_EQ(decrypted, plain);
    }
}

TEST_F(CryptoRsaOperations, LengthErrors)
{
    Bytes out;
    // One byte past each limit: 246 against 245 for padded data, as the padding takes at least 11
    // bytes, and 257 against 256 for raw blocks.
    EXPECT_EQ(sign(CKM_RSA_PKCS, privateKey_, patterned(kBytes - 10), out), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(sign(CKM_RSA_X_509, privateKey_, patterned(kBytes + 1), out), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(encrypt(CKM_RSA_PKCS, publicKey_, patterned(kBytes - 10), out), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(encrypt(CKM_RSA_X_509, publicKey_, patterned(kBytes + 1), out), CKR_DATA_LEN_RANGE);

    Bytes signature;
    ASSERT_EQ(sign(CKM_SHA256_RSA_PKCS, privateKey_, patterned(10), signature), CKR_OK);
    // Empty, 255 and 257 bytes. The signature was not made with CKM_RSA_PKCS, yet that verify must
    // answer a length error too, so the length has to be checked before the content.
    for (size_t length : {size_t{0}, kBytes - 1, kBytes + 1}) {
        Bytes resized = signature;
        resized.resize(length);
        EXPECT_EQ(verify(CKM_SHA256_RSA_PKCS, publicKey_, patterned(10), resized), CKR_SIGNATURE_LEN_RANGE);
        EXPECT_EQ(verify(CKM_RSA_PKCS, publicKey_, patterned(10), resized), CKR_SIGNATURE_LEN_RANGE);
        EXPECT_EQ(decrypt(CKM_RSA_PKCS, privateKey_, resized, out), CKR_ENCRYPTED_DATA_LEN_RANGE);
    }
}

TEST_F(CryptoRsaOperations, MalformedInputIsRefused)
{
    // Right length, but numerically not below the modulus.
    const Bytes tooLarge(kBytes, 0xFF);
    Bytes out;
    // As 256 bytes is an allowed length, the answers must concern the value. The code also depends
    // on the operation: signature, encrypted data or data to be signed.
    EXPECT_EQ(verify(CKM_SHA256_RSA_PKCS, publicKey_, patterned(10), tooLarge), CKR_SIGNATURE_INVALID);
    EXPECT_EQ(verify(CKM_RSA_PKCS, publicKey_, patterned(10), tooLarge), CKR_SIGNATURE_INVALID);
    EXPECT_EQ(decrypt(CKM_RSA_PKCS, privateKey_, tooLarge, out), CKR_ENCRYPTED_DATA_INVALID);
    EXPECT_EQ(sign(CKM_RSA_X_509, privateKey_, tooLarge, out), CKR_DATA_INVALID);

    // A valid RSA block whose padding is that of a signature, not encryption.
    Bytes block = {0x00, 0x01};
    // Fills up to 252 bytes with 0xFF, so the block is 00 01, 250 bytes of FF, a 00 separator and
    // three data bytes, 256 in all. The leading zero keeps it below the modulus.
    block.resize(kBytes - 4, 0xFF);
    block.insert(block.end(), {0x00, 0xAB, 0xCD, 0xEF});
    const auto wrongPadding = opensslEncrypt(pub_.get(), RSA_NO_PADDING, block);
    ASSERT_TRUE(wrongPadding && wrongPadding->size() == kBytes);
    // Encryption padding starts with 00 02, so a block starting with 00 01 must be refused even
    // though the RSA step itself succeeds.
    EXPECT_EQ(decrypt(CKM_RSA_PKCS, privateKey_, *wrongPadding, out), CKR_ENCRYPTED_DATA_INVALID);
}

TEST_F(CryptoRsaOperations, MechanismMustSuitTheOperation)
{
    const Bytes data = patterned(16);
    Bytes out;
    // CKM_RSA_PKCS_KEY_PAIR_GEN is offered by the token, but only for generating; the other three
    // are not offered at all.
    for (CK_MECHANISM_TYPE m : {CKM_MD5_RSA_PKCS, CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS_OAEP, CKM_AES_ECB}) {
        EXPECT_EQ(sign(m, privateKey_, data, out), CKR_MECHANISM_INVALID) << std::hex << m;
        EXPECT_EQ(encrypt(m, publicKey_, data, out), CKR_MECHANISM_INVALID) << std::hex << m;
    }
    EXPECT_EQ(encrypt(CKM_SHA256_RSA_PKCS, publicKey_, data, out), CKR_MECHANISM_INVALID);
    EXPECT_EQ(decrypt(CKM_SHA1_RSA_PKCS, privateKey_, Bytes(kBytes, 1), out), CKR_MECHANISM_INVALID);
}

TEST_F(CryptoRsaOperations, KeyMaterialMustBeUsableRsa)
{
    const Bytes data = patterned(16);
    Bytes out;
    AttributeMap noExponent = privateKey_;
    noExponent.erase(CKA_PRIVATE_EXPONENT);
    AttributeMap aesKey = privateKey_;
    // The attribute holds the bytes of a CK_ULONG in host order, so it is sized first and the
    // value copied in; memcpy needs no alignment from the buffer.
    aesKey[CKA_KEY_TYPE] = Bytes(sizeof(CK_ULONG), 0);
    const CK_KEY_TYPE aes = CKK_AES;
    std::memcpy(aesKey[CKA_KEY_TYPE].data(), &aes, sizeof aes);
    AttributeMap emptyModulus = publicKey_;
    // The attribute stays present but has no bytes; that must be treated like a missing one.
    emptyModulus[CKA_MODULUS].clear();

    EXPECT_EQ(sign(CKM_RSA_PKCS, noExponent, data, out), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(decrypt(CKM_RSA_PKCS, noExponent, Bytes(kBytes, 1), out), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(sign(CKM_SHA256_RSA_PKCS, aesKey, data, out), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(sign(CKM_RSA_PKCS, AttributeMap{}, data, out), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(encrypt(CKM_RSA_PKCS, emptyModulus, data, out), CKR_KEY_TYPE_INCONSISTENT);
    // A public key cannot sign.
    EXPECT_EQ(sign(CKM_RSA_PKCS, publicKey_, data, out), CKR_KEY_TYPE_INCONSISTENT);
}

TEST_F(CryptoRsaOperations, PrivateKeyWithoutCrtPartsStillSigns)
{
    // Without the primes, CRT exponents and coefficient, the modulus and private exponent are
    // still enough for the private-key operation, just slower.
    AttributeMap plain = privateKey_;
    for (CK_ATTRIBUTE_TYPE t : {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
        plain.erase(t);
    const Bytes data = patterned(100);
    Bytes withCrt, without;
    ASSERT_EQ(sign(CKM_SHA256_RSA_PKCS, privateKey_, data, withCrt), CKR_OK);
    ASSERT_EQ(sign(CKM_SHA256_RSA_PKCS, plain, data, without), CKR_OK);
    EXPECT_EQ(withCrt, without); // PKCS #1 v1.5 signatures are deterministic
}

TEST_F(CryptoRsaOperations, KeysAreNeverMixedUpAcrossCalls)
{
    // Built keys are reused between calls; each call must still use the
    // material it was handed, including material that changed in place.
    AttributeMap otherPub, otherPriv;
    ASSERT_EQ(generateRsaKeyPair(1024, {}, otherPub, otherPriv), CKR_OK);
    const Bytes data = patterned(40);
    // Both keys alternate within a round, so a key left from the call before would be noticed.
    // forgetCachedKeys ends the round, which makes the second one start from the maps again.
    for (int round = 0; round < 2; ++round) {
        Bytes mine, theirs;
        ASSERT_EQ(sign(CKM_SHA1_RSA_PKCS, privateKey_, data, mine), CKR_OK);
        ASSERT_EQ(sign(CKM_SHA1_RSA_PKCS, otherPriv, data, theirs), CKR_OK);
        EXPECT_EQ(verify(CKM_SHA1_RSA_PKCS, publicKey_, data, mine), CKR_OK);
        EXPECT_EQ(verify(CKM_SHA1_RSA_PKCS, otherPub, data, theirs), CKR_OK);
        // Cut from 256 to 128 bytes to suit the 1024-bit key; at full length the answer would be a
        // length error and prove nothing about which key was used.
        EXPECT_EQ(verify(CKM_SHA1_RSA_PKCS, otherPub, data, Bytes(mine.begin(), mine.begin() + 128)),
                  CKR_SIGNATURE_INVALID);
        forgetCachedKeys();
    }
    // Same modulus, other exponent: a different public key.
    AttributeMap changed = publicKey_;
    changed[CKA_PUBLIC_EXPONENT] = {0x03};
    Bytes signature;
    ASSERT_EQ(sign(CKM_SHA1_RSA_PKCS, privateKey_, data, signature), CKR_OK);
    // Verifying with the unchanged key first puts its built form in play, so a lookup by modulus
    // alone would then accept the signature for changed as well.
    EXPECT_EQ(verify(CKM_SHA1_RSA_PKCS, publicKey_, data, signature), CKR_OK);
    EXPECT_EQ(verify(CKM_SHA1_RSA_PKCS, changed, data, signature), CKR_SIGNATURE_INVALID);
}

TEST_F(CryptoRsaOperations, OutputLengthIsTheModulusLength)
{
    EXPECT_EQ(outputLength(publicKey_), kBytes);
    EXPECT_EQ(outputLength(privateKey_), kBytes);
    AttributeMap leadingZero = publicKey_;
    // A zero byte in front makes the stored modulus 257 bytes long without changing its value, so
    // it must not count.
    leadingZero[CKA_MODULUS].insert(leadingZero[CKA_MODULUS].begin(), 0x00);
    EXPECT_EQ(outputLength(leadingZero), kBytes);
    EXPECT_EQ(outputLength(AttributeMap{}), 0u);
}

TEST_F(CryptoRsaOperations, ConcurrentSignersGetTheSameSignature)
{
    const Bytes data = patterned(64);
    Bytes expected;
    ASSERT_EQ(sign(CKM_SHA256_RSA_PKCS, privateKey_, data, expected), CKR_OK);
    constexpr int kThreads = 8, kRounds = 20;
    // One counter per thread, sized before the threads start: no two threads write the same
    // element and the vector never moves.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                Bytes signature;
                if (sign(CKM_SHA256_RSA_PKCS, privateKey_, data, signature) != CKR_OK || signature != expected ||
                    verify(CKM_SHA256_RSA_PKCS, publicKey_, data, signature) != CKR_OK)
                    ++failures[t];
            }
        });
    // Joining comes before the counters are read, and a std::thread destroyed while still joinable
    // would end the process.
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(CryptoRsaKeyGeneration, SizesOutsideTheTokenRangeAreRefused)
{
    for (CK_ULONG bits : {CK_ULONG{0}, CK_ULONG{512}, CK_ULONG{1023}, CK_ULONG{4097}, CK_ULONG{8192}}) {
        AttributeMap pub, priv;
        EXPECT_EQ(generateRsaKeyPair(bits, {}, pub, priv), CKR_KEY_SIZE_RANGE) << bits;
        EXPECT_TRUE(pub.empty() && priv.empty());
    }
}

TEST(CryptoRsaKeyGeneration, SmallestAndLargestSizesGiveCompleteWorkingPairs)
{
    for (CK_ULONG bits : {CK_ULONG{1024}, CK_ULONG{4096}}) {
        SCOPED_TRACE(bits);
        AttributeMap pub, priv;
        ASSERT_EQ(generateRsaKeyPair(bits, {}, pub, priv), CKR_OK);
        EXPECT_EQ(ulongOf(pub.at(CKA_MODULUS_BITS)), bits);
        EXPECT_EQ(pub.at(CKA_MODULUS).size(), bits / 8);
        // An empty exponent argument selects the default 65537, stored big-endian as 01 00 01.
        EXPECT_EQ(pub.at(CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
        EXPECT_EQ(priv.at(CKA_MODULUS), pub.at(CKA_MODULUS));
        EXPECT_EQ(priv.at(CKA_PUBLIC_EXPONENT), pub.at(CKA_PUBLIC_EXPONENT));
        for (CK_ATTRIBUTE_TYPE t : {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
                                    CKA_EXPONENT_2, CKA_COEFFICIENT})
            EXPECT_FALSE(priv[t].empty()) << std::hex << t;
        // No private material leaks into the public half.
        EXPECT_EQ(pub.count(CKA_PRIVATE_EXPONENT) + pub.count(CKA_PRIME_1), 0u);

        // OpenSSL itself must accept the private material as one consistent key.
        Pkey key = privateKeyOf(priv);
        ASSERT_TRUE(key);
        EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(key.get(), nullptr);
        // EVP_PKEY_check returns 1 for a consistent key. This is EXPECT_EQ and not ASSERT_EQ, so a
        // failure still reaches the free below.
        EXPECT_EQ(EVP_PKEY_check(check), 1);
        EVP_PKEY_CTX_free(check);
    }
}

TEST(CryptoRsaKeyGeneration, PublicExponentIsHonouredOrRefused)
{
    AttributeMap pub, priv;
    ASSERT_EQ(generateRsaKeyPair(1024, {0x03}, pub, priv), CKR_OK);
    EXPECT_EQ(pub.at(CKA_PUBLIC_EXPONENT), Bytes{0x03});
    Bytes signature;
    ASSERT_EQ(sign(CKM_SHA256_RSA_PKCS, priv, bytesOf("e=3"), signature), CKR_OK);
    // The temporary from publicKeyOf lives until the end of the full expression, so the pointer
    // from get() stays valid during the call.
    EXPECT_TRUE(opensslVerifies(publicKeyOf(pub).get(), "SHA256", bytesOf("e=3"), signature));

    // Zero, one, the even number 65536 and a 33-byte value. An even exponent shares the factor 2
    // with each prime minus one and so has no inverse; with exponent 1 the ciphertext would equal
    // the message.
    for (const Bytes& bad : {Bytes{0x00}, Bytes{0x01}, Bytes{0x01, 0x00, 0x00}, Bytes(33, 0xFF)}) {
        AttributeMap p, q;
        EXPECT_EQ(generateRsaKeyPair(1024, bad, p, q), CKR_ATTRIBUTE_VALUE_INVALID);
    }
}

TEST(CryptoRsaKeyUse, KeysOutsideTheTokenRangeAreRefused)
{
    // Made by OpenSSL directly: the token itself never generates such a key.
    EVP_PKEY* raw = EVP_RSA_gen(512);
    ASSERT_NE(raw, nullptr);
    Pkey small(raw);
    AttributeMap key;
    for (auto [type, name] : {std::pair{CKA_MODULUS, "n"}, std::pair{CKA_PUBLIC_EXPONENT, "e"},
                              std::pair{CKA_PRIVATE_EXPONENT, "d"}}) {
        // A null pointer makes OpenSSL allocate the BIGNUM, which then has to be freed here.
        // BN_bn2bin writes BN_num_bytes bytes, big-endian, with no bounds check, so the buffer is
        // sized first.
        BIGNUM* n = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(small.get(), name, &n), 1);
        key[type].resize(BN_num_bytes(n));
        BN_bn2bin(n, key[type].data());
        BN_free(n);
    }
    Bytes out;
    // A 512-bit modulus has room: 64 bytes against 35 for the SHA-1 DigestInfo plus 11 of padding.
    // The refusal therefore rests on the token's size range.
    EXPECT_EQ(sign(CKM_SHA1_RSA_PKCS, key, bytesOf("x"), out), CKR_KEY_SIZE_RANGE);
    EXPECT_EQ(encrypt(CKM_RSA_PKCS, key, bytesOf("x"), out), CKR_KEY_SIZE_RANGE);
}

} // namespace
} // namespace softtoken::crypto
