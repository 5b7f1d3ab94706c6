// PIN hashes and the random generator.

#include "Crypto.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace softtoken::crypto {
namespace {

using namespace testing;

bool matches(const PinHash& stored, const std::string& pin)
{
    return pinMatches(stored, reinterpret_cast<const CK_BYTE*>(pin.data()), pin.size());
}

PinHash hashOf(const std::string& pin)
{
    return hashPin(reinterpret_cast<const CK_BYTE*>(pin.data()), pin.size());
}

TEST(CryptoPinHash, OnlyTheSamePinMatches)
{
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
    EXPECT_FALSE(matches(PinHash{first.salt, second.hash}, pin));
}

TEST(CryptoPinHash, DamagedOrEmptyHashesNeverMatch)
{
    const PinHash stored = hashOf("1234");
    PinHash flipped = stored;
    flipped.hash.back() ^= 0x01;
    PinHash shortHash = stored;
    shortHash.hash.pop_back();
    PinHash noSalt = stored;
    noSalt.salt.clear();
    for (const PinHash& bad : {flipped, shortHash, noSalt, PinHash{}})
        EXPECT_FALSE(matches(bad, "1234"));
    EXPECT_FALSE(pinMatches(stored, nullptr, 4));
}

TEST(CryptoRandom, FillsTheBufferWithFreshBytes)
{
    Bytes a(32, 0), b(32, 0);
    ASSERT_EQ(randomBytes(a.data(), a.size()), CKR_OK);
    ASSERT_EQ(randomBytes(b.data(), b.size()), CKR_OK);
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(32, 0));
    EXPECT_EQ(randomBytes(nullptr, 0), CKR_OK);
    EXPECT_EQ(randomBytes(nullptr, 8), CKR_ARGUMENTS_BAD);
}

} // namespace
} // namespace softtoken::crypto
