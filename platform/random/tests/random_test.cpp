/*
 * Checks that random draws differ, that a bad handle is refused and that an injected failure hits
 * the chosen call.
 */
#include <gtest/gtest.h>

#include "Random.h"

#include <set>
#include <vector>

TEST(RandomTest, VerifyContextGivesDifferentBytes) {
    HCRYPTPROV h = 0;
    ASSERT_TRUE(CryptAcquireContextW(&h, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    std::set<std::vector<BYTE>> seen;
    for (int i = 0; i < 8; ++i) {
        std::vector<BYTE> bytes(16);
        ASSERT_TRUE(CryptGenRandom(h, 16, bytes.data()));
        seen.insert(bytes);
    }
    // A repeated 16-byte draw would leave fewer than eight entries in the set.
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_TRUE(CryptReleaseContext(h, 0));
    EXPECT_FALSE(CryptGenRandom(0, 4, nullptr));
}

TEST(RandomTest, InjectedFailureOfOneGeneration) {
    HCRYPTPROV h = 0;
    ASSERT_TRUE(CryptAcquireContextW(&h, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    // Count 1 after skip 2: calls one and two succeed, the third fails, the fourth succeeds.
    random_test::FailCall(random_test::Call::Generate, 1, 2);
    BYTE b[2];
    EXPECT_TRUE(CryptGenRandom(h, 2, b));
    EXPECT_TRUE(CryptGenRandom(h, 2, b));
    EXPECT_FALSE(CryptGenRandom(h, 2, b));
    EXPECT_TRUE(CryptGenRandom(h, 2, b));
    random_test::ClearFailures();
}
