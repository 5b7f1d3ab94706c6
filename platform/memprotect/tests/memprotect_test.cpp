/*
 * Checks the encryption round trip, the refused arguments, the lock record and the planned
 * failures by calling the real functions, with OpenSSL and mlock behind them. The fixture clears
 * the planned failures after each test, as they are process-wide and would hit the next one.
 */
#include <gtest/gtest.h>

#include "LastError.h"
#include "MemProtect.h"

#include <cstring>

using memprotect_test::Call;

class MemProtectTest : public testing::Test {
protected:
    void TearDown() override { memprotect_test::ClearFailures(); }
};

TEST_F(MemProtectTest, ProtectHidesAndUnprotectRestores) {
    unsigned char block[32] = "12345678";
    unsigned char plain[32];
    std::memcpy(plain, block, sizeof block);
    ASSERT_TRUE(CryptProtectMemory(block, sizeof block, CRYPTPROTECTMEMORY_SAME_PROCESS));
    EXPECT_NE(std::memcmp(block, plain, sizeof block), 0);
    EXPECT_NE(std::memcmp(block, block + 16, 16), 0) << "equal plain blocks must not show";
    ASSERT_TRUE(CryptUnprotectMemory(block, sizeof block, CRYPTPROTECTMEMORY_SAME_PROCESS));
    EXPECT_EQ(std::memcmp(block, plain, sizeof block), 0);
}

TEST_F(MemProtectTest, RefusesPartialBlocksAndUnknownFlags) {
    unsigned char data[24] = {};
    SetLastError(0);
    // 24 bytes are one and a half blocks. The call after it has a whole block, but a flag value
    // other than CRYPTPROTECTMEMORY_SAME_PROCESS.
    EXPECT_FALSE(CryptProtectMemory(data, 24, CRYPTPROTECTMEMORY_SAME_PROCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(CryptProtectMemory(data, 16, 1));
    EXPECT_FALSE(CryptUnprotectMemory(nullptr, 16, CRYPTPROTECTMEMORY_SAME_PROCESS));
}

TEST_F(MemProtectTest, LockTracksRegionsAndReportsNotLocked) {
    alignas(16) unsigned char data[16] = {};
    ASSERT_TRUE(VirtualLock(data, sizeof data));
    EXPECT_TRUE(memprotect_test::IsLocked(data, sizeof data));
    EXPECT_TRUE(VirtualUnlock(data, sizeof data));
    EXPECT_FALSE(memprotect_test::IsLocked(data, sizeof data));
    // The first unlock removed the record, so the second finds none and fails before it reaches
    // munlock.
    EXPECT_FALSE(VirtualUnlock(data, sizeof data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
}

TEST_F(MemProtectTest, InjectedFailuresHitTheChosenCallOnly) {
    unsigned char data[16] = {};
    // Count 1 and skip 1: the first unprotect works, the second fails, the third works again.
    // Protect calls are neither failed nor counted.
    memprotect_test::FailCall(Call::Unprotect, ERROR_INVALID_PARAMETER, 1, 1);
    EXPECT_TRUE(CryptProtectMemory(data, 16, 0));
    EXPECT_TRUE(CryptUnprotectMemory(data, 16, 0)); // skipped once
    EXPECT_FALSE(CryptUnprotectMemory(data, 16, 0));
    EXPECT_TRUE(CryptUnprotectMemory(data, 16, 0)); // the count is used up

    memprotect_test::FailCall(Call::Lock, ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(0);
    // The planned failure returns before mlock runs, so no region is recorded.
    EXPECT_FALSE(VirtualLock(data, 16));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_FALSE(memprotect_test::IsLocked(data, 16));
}

TEST_F(MemProtectTest, SecureZeroClears) {
    unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    SecureZeroMemory(data, sizeof data);
    for (unsigned char b : data)
        EXPECT_EQ(b, 0);
}
