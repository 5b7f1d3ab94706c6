/*
 * Stores PINs for two token serials and checks what a later lookup returns, or refuses, when
 * protecting, locking or decrypting fails. Each test builds its own PinManager, but failures
 * injected with FailCall are state outside it, so they are set after the stores that should
 * succeed. Between them the failure tests follow a PIN through protect and lock on the way in, and
 * through unprotect, protect and lock on the way out, checking at each step whether the entry
 * survives.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "LastError.h"
#include "MemProtect.h"
#include "PinManager.h"

using ksp::PinManager;
using memprotect_test::Call;

namespace {

const uint8_t kSerialA[16] = {'A', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'};
const uint8_t kSerialB[16] = {'B', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '2'};

// Asks twice, first without a buffer for the length, then with a buffer of exactly that size. The
// two markers tell a missing entry from one that is there but cannot be read back.
std::string Read(PinManager &m, const uint8_t *serial) {
    uint32_t length = 0;
    if (m.LookupPin(serial, nullptr, &length) != 0)
        return "<none>";
    std::string pin(length, '\0');
    if (m.LookupPin(serial, reinterpret_cast<uint8_t *>(pin.data()), &length) != 0)
        return "<unreadable>";
    return pin;
}

class PinCacheTest : public testing::Test {
protected:
    // A failed ASSERT leaves a test before its own ClearFailures, and the injected failure would
    // then hit the next test.
    void TearDown() override { memprotect_test::ClearFailures(); }
};

} // namespace

TEST_F(PinCacheTest, PinIsStoredEncryptedAndLocked) {
    PinManager m;
    for (const std::string pin : {"12345678", "1"}) {
        ASSERT_TRUE(m.AddPin(kSerialA, reinterpret_cast<const uint8_t *>(pin.data()),
                             static_cast<uint32_t>(pin.size())));
        const ksp::PinCacheEntry *e = m.EntryAt(m.EntryCount() - 1);
        ASSERT_NE(e, nullptr);
        // Both PINs, of 8 characters and of 1, fill the same 16 bytes, so the real length has to
        // be kept beside them in pinLength.
        EXPECT_EQ(e->protectedSize, 16u);
        EXPECT_EQ(e->pinLength, pin.size());
        EXPECT_TRUE(memprotect_test::IsLocked(e->protectedPin, 16));
        uint8_t plain[16] = {};
        std::memcpy(plain, pin.data(), pin.size());
        EXPECT_NE(std::memcmp(e->protectedPin, plain, 16), 0) << "the PIN is stored in the clear";
    }
    // The second PIN replaced the first; reading does not leave the buffer
    // decrypted.
    ASSERT_EQ(m.EntryCount(), 1u);
    EXPECT_EQ(Read(m, kSerialA), "1");
    const uint8_t plain[16] = {'1'};
    EXPECT_NE(std::memcmp(m.EntryAt(0)->protectedPin, plain, 16), 0);
}

TEST_F(PinCacheTest, ACorrectedPinReplacesTheEntryAndARefusedOneCanBeRemoved) {
    PinManager m;
    ASSERT_TRUE(m.AddPin(kSerialA, reinterpret_cast<const uint8_t *>("1111"), 4));
    ASSERT_TRUE(m.AddPin(kSerialB, reinterpret_cast<const uint8_t *>("2222"), 4));
    ASSERT_TRUE(m.AddPin(kSerialA, reinterpret_cast<const uint8_t *>("99999999"), 8));
    EXPECT_EQ(m.EntryCount(), 2u);
    EXPECT_EQ(Read(m, kSerialA), "99999999");
    // A store that fails keeps the entry the token had.
    memprotect_test::FailCall(Call::Protect, 5);
    EXPECT_FALSE(m.AddPin(kSerialA, reinterpret_cast<const uint8_t *>("5555"), 4));
    memprotect_test::ClearFailures();
    EXPECT_EQ(Read(m, kSerialA), "99999999");

    EXPECT_TRUE(m.RemovePin(kSerialA));
    EXPECT_FALSE(m.RemovePin(kSerialA));
    EXPECT_EQ(Read(m, kSerialA), "<none>");
    EXPECT_EQ(Read(m, kSerialB), "2222");
}

TEST_F(PinCacheTest, EachTokenHasItsOwnEntry) {
    PinManager m;
    ASSERT_TRUE(m.AddPin(kSerialA, reinterpret_cast<const uint8_t *>("1111"), 4));
    ASSERT_TRUE(m.AddPin(kSerialB, reinterpret_cast<const uint8_t *>("222222"), 6));
    EXPECT_EQ(Read(m, kSerialA), "1111");
    EXPECT_EQ(Read(m, kSerialB), "222222");
}

TEST_F(PinCacheTest, LookupRules) {
    PinManager m;
    uint32_t length = 0;
    EXPECT_EQ(m.LookupPin(kSerialA, nullptr, &length), NTE_NOT_FOUND);
    ASSERT_TRUE(m.AddPin(kSerialA, reinterpret_cast<const uint8_t *>("1234"), 4));
    EXPECT_EQ(m.LookupPin(kSerialA, nullptr, nullptr), NTE_INVALID_PARAMETER);
    EXPECT_EQ(m.LookupPin(kSerialA, nullptr, &length), 0);
    EXPECT_EQ(length, 4u);
    // A buffer sized for another length gets nothing and is told the length.
    uint8_t buffer[8] = {};
    length = 8;
    // Eight bytes would hold the four-character PIN, but the size has to match exactly; length
    // goes from 8 to 4 so that the caller can retry.
    EXPECT_EQ(m.LookupPin(kSerialA, buffer, &length), NTE_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_FALSE(m.AddPin(kSerialA, nullptr, 4));
    EXPECT_FALSE(m.AddPin(kSerialA, reinterpret_cast<const uint8_t *>("1"), 0));
    EXPECT_FALSE(m.AddPin(nullptr, reinterpret_cast<const uint8_t *>("1"), 1));
}

TEST_F(PinCacheTest, ProtectionFailuresWhenAdding) {
    for (Call call : {Call::Protect, Call::Lock}) {
        PinManager m;
        memprotect_test::FailCall(call, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_FALSE(m.AddPin(kSerialA, reinterpret_cast<const uint8_t *>("1234"), 4));
        // Whichever step fails, no half-stored entry may remain, or a lookup would find a PIN that
        // was never protected or locked.
        EXPECT_EQ(m.EntryCount(), 0u);
        memprotect_test::ClearFailures();
    }
}

TEST_F(PinCacheTest, AnEntryThatCannotProtectItsPinAgainIsRemoved) {
    for (Call call : {Call::Protect, Call::Lock}) {
        PinManager m;
        ASSERT_TRUE(m.AddPin(kSerialA, reinterpret_cast<const uint8_t *>("1234"), 4));
        ASSERT_TRUE(m.AddPin(kSerialB, reinterpret_cast<const uint8_t *>("5678"), 4));
        // Set only now, after both stores, so that it hits the lookup, which decrypts the stored
        // PIN and has to protect and lock it again.
        memprotect_test::FailCall(call, ERROR_INVALID_PARAMETER);
        uint8_t buffer[4];
        uint32_t length = 4;
        EXPECT_EQ(m.LookupPin(kSerialA, buffer, &length), NTE_INTERNAL_ERROR);
        memprotect_test::ClearFailures();
        // The PIN is lost: the token is no longer cached, so that the next
        // login asks for it; the other token keeps its entry.
        EXPECT_EQ(m.EntryCount(), 1u);
        EXPECT_EQ(m.LookupPin(kSerialA, nullptr, &length), NTE_NOT_FOUND);
        EXPECT_EQ(Read(m, kSerialB), "5678");
    }
}

TEST_F(PinCacheTest, DecryptionFailureKeepsTheEntry) {
    PinManager m;
    ASSERT_TRUE(m.AddPin(kSerialA, reinterpret_cast<const uint8_t *>("1234"), 4));
    memprotect_test::FailCall(Call::Unprotect, ERROR_INVALID_PARAMETER);
    uint8_t buffer[4];
    uint32_t length = 4;
    EXPECT_EQ(m.LookupPin(kSerialA, buffer, &length), NTE_INTERNAL_ERROR);
    // The failed decryption left the stored bytes as they were, so the entry stays usable. No
    // ClearFailures is needed before this read, because the injected failure was used up by the
    // one call.
    EXPECT_EQ(Read(m, kSerialA), "1234");
}
