// PIN check values and keys, sealing, and the random generator.

#include "Crypto.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace softtoken::crypto {
namespace {

using namespace testing;

// What the token stores of a PIN: its salt and check value.
struct PinHash {
    Bytes salt, hash;
};

// Derives the keys again from the given PIN and the stored salt and compares the check values. A
// failed derivation counts as no match: && stops before keys.check is looked at.
bool matches(const PinHash& stored, const std::string& pin)
{
    PinKeys keys;
    return derivePinKeys(reinterpret_cast<const CK_BYTE*>(pin.data()), pin.size(), stored.salt, keys) &&
           checksMatch(keys.check, stored.hash);
}

PinHash hashOf(const std::string& pin)
{
    // A new salt for each call, so hashing one PIN twice gives two separate records. EXPECT_TRUE
    // only records a failed derivation; the caller still gets the PinHash back.
    PinHash stored{newPinSalt(), {}};
    PinKeys keys;
    EXPECT_TRUE(derivePinKeys(reinterpret_cast<const CK_BYTE*>(pin.data()), pin.size(), stored.salt, keys));
    stored.hash = keys.check;
    return stored;
}

TEST(CryptoPinHash, OnlyTheSamePinMatches)
{
    // "1234" is a prefix of "12345678", \xE9 lies outside ASCII, and the explicit length 3 keeps
    // the zero byte and the b, which a plain C string would lose.
    const std::string pins[] = {"1234", "12345678", "caf\xE9", std::string("a\0b", 3)};
    for (const std::string& pin : pins) {
        const PinHash stored = hashOf(pin);
        EXPECT_TRUE(matches(stored, pin));
        for (const std::string& other : pins) {
            if (other != pin) {
                EXPECT_FALSE(matches(stored, other)) << pin << " vs " << other;
            }
        }
        EXPECT_FALSE(matches(stored, pin.substr(0, pin.size() - 1)));
        EXPECT_FALSE(matches(stored, pin + "0"));
        EXPECT_FALSE(matches(stored, ""));
    }
}

TEST(CryptoPinHash, StoresNoClearPinAndSaltsDiffer)
{
    const std::string pin = "12345678";
    const PinHash first = hashOf(pin), second = hashOf(pin);
    EXPECT_FALSE(first.salt.empty());
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.hash, second.hash);
    const Bytes pinBytes = bytesOf(pin);
    EXPECT_EQ(std::search(first.hash.begin(), first.hash.end(), pinBytes.begin(), pinBytes.end()), first.hash.end());
    // Each hash still checks against its own salt.
    EXPECT_TRUE(matches(first, pin));
    EXPECT_TRUE(matches(second, pin));
    // The same PIN under the other record's salt gives another check value, so the halves of two
    // records cannot be mixed.
    EXPECT_FALSE(matches(PinHash{first.salt, second.hash}, pin));
}

TEST(CryptoPinHash, DamagedOrEmptyHashesNeverMatch)
{
    const PinHash stored = hashOf("1234");
    PinHash flipped = stored;
    flipped.hash.back() ^= 0x01;
    PinHash shortHash = stored;
    // One byte short but otherwise equal, so a comparison of just the common bytes would wrongly
    // accept it.
    shortHash.hash.pop_back();
    PinHash noSalt = stored;
    noSalt.salt.clear();
    for (const PinHash& bad : {flipped, shortHash, noSalt, PinHash{}})
        EXPECT_FALSE(matches(bad, "1234"));
    PinKeys keys;
    EXPECT_FALSE(derivePinKeys(nullptr, 4, stored.salt, keys));
}

TEST(CryptoPinKeys, CheckValueWrappingKeyAndLegacyValueAllDiffer)
{
    const std::string pin = "1234";
    const auto* bytes = reinterpret_cast<const CK_BYTE*>(pin.data());
    const Bytes salt = newPinSalt();
    PinKeys keys, again;
    Bytes legacy;
    ASSERT_TRUE(derivePinKeys(bytes, pin.size(), salt, keys));
    // The second derivation shows that the same PIN and salt give the same keys; without that, no
    // later check of the PIN could succeed.
    ASSERT_TRUE(derivePinKeys(bytes, pin.size(), salt, again));
    ASSERT_TRUE(legacyPinCheck(bytes, pin.size(), salt, legacy));
    EXPECT_EQ(keys.check, again.check);
    EXPECT_EQ(keys.wrappingKey.get(), again.wrappingKey.get());
    EXPECT_EQ(keys.wrappingKey.get().size(), 32u);
    // The stored check value never gives away the key it stands beside.
    EXPECT_NE(keys.check, keys.wrappingKey.get());
    EXPECT_NE(legacy, keys.check);
    EXPECT_NE(legacy, keys.wrappingKey.get());
}

TEST(CryptoSealing, OpensOnlyWithItsKeyAndLabel)
{
    Secret key, other;
    ASSERT_TRUE(makeTokenKey(key));
    ASSERT_TRUE(makeTokenKey(other));
    const Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Bytes box = seal(key, CKA_PRIVATE_EXPONENT, plain);
    // Sealing adds 28 bytes, so these 9 become 37.
    ASSERT_EQ(box.size(), plain.size() + 28);
    EXPECT_EQ(std::search(box.begin(), box.end(), plain.begin(), plain.end()), box.end());
    EXPECT_NE(seal(key, CKA_PRIVATE_EXPONENT, plain), box) << "a fresh nonce every time";
    Bytes opened;
    ASSERT_TRUE(unseal(key, CKA_PRIVATE_EXPONENT, box, opened));
    EXPECT_EQ(opened, plain);
    Bytes tampered = box;
    tampered[14] ^= 0x40;
    // Shared by the four failing calls below; it must still be empty after them, so a refusal
    // hands out no plain text.
    Bytes nothing;
    EXPECT_FALSE(unseal(other, CKA_PRIVATE_EXPONENT, box, nothing));
    EXPECT_FALSE(unseal(key, CKA_PRIME_1, box, nothing)) << "a value sealed as one attribute is not another";
    EXPECT_FALSE(unseal(key, CKA_PRIVATE_EXPONENT, tampered, nothing));
    // 20 bytes are fewer than the 28 that sealing adds, so this cannot be a whole box.
    EXPECT_FALSE(unseal(key, CKA_PRIVATE_EXPONENT, Bytes(box.begin(), box.begin() + 20), nothing));
    EXPECT_TRUE(nothing.empty());
    EXPECT_TRUE(seal(Secret{}, CKA_PRIVATE_EXPONENT, plain).empty()) << "no key, no sealing";
}

TEST(CryptoRandom, FillsTheBufferWithFreshBytes)
{
    Bytes a(32, 0), b(32, 0);
    ASSERT_EQ(randomBytes(a.data(), a.size()), CKR_OK);
    ASSERT_EQ(randomBytes(b.data(), b.size()), CKR_OK);
    // Two random 32-byte draws agree by chance once in 2^256, so equality means the generator is
    // not giving fresh bytes.
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(32, 0));
    // Null is accepted when there is nothing to fill, and is an argument error as soon as a length
    // comes with it.
    EXPECT_EQ(randomBytes(nullptr, 0), CKR_OK);
    EXPECT_EQ(randomBytes(nullptr, 8), CKR_ARGUMENTS_BAD);
}

} // namespace
} // namespace softtoken::crypto
