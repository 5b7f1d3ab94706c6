/*
 * Checks that the provider opens for RSA but not for AES, that a forced failure hits one open
 * only, and that the last error set on one thread is not seen on another.
 */
#include <gtest/gtest.h>

#include "BCrypt.h"
#include "LastError.h"

#include <thread>

TEST(BCryptStandIn, OpensRsaAndInjectsFailures) {
    BCRYPT_ALG_HANDLE h = nullptr;
    ASSERT_EQ(BCryptOpenAlgorithmProvider(&h, u"RSA", nullptr, 0), STATUS_SUCCESS);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(h, 0), STATUS_SUCCESS);
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&h, u"AES", nullptr, 0), STATUS_NOT_SUPPORTED);

    bcrypt_test::FailNextOpens(STATUS_NO_MEMORY, 1);
    BCRYPT_ALG_HANDLE failed = nullptr;
    // This call uses up the single armed failure and leaves the handle null, so the same open
    // below succeeds again.
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&failed, u"RSA", nullptr, 0), STATUS_NO_MEMORY);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&failed, u"RSA", nullptr, 0), STATUS_SUCCESS);
}

TEST(LastErrorTest, IsPerThread) {
    SetLastError(ERROR_MORE_DATA);
    // Starts at 1 so that the 0 expected below can only come from the new thread.
    DWORD seenByOther = 1;
    std::thread([&] { seenByOther = GetLastError(); }).join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
}
