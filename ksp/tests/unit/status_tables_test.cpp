/*
 * Checks two status translations, from PKCS #11 return values and from NTSTATUS values, each into
 * a SECURITY_STATUS. Each test walks a local table of input and expected output and calls the
 * function under test once per row. EXPECT_EQ does not stop at a mismatch, so one run reports
 * every wrong row.
 */
#include <gtest/gtest.h>

#include "CryptokiLibrary.h"
#include "KspRecords.h"

// Several inputs share one output (0x002 and 0x031 both give NTE_NO_MEMORY), so the status alone
// does not tell which return value caused it. The closing rows pin the fallback NTE_FAIL.
TEST(StatusTables, CkrToSecurityStatus) {
    const std::pair<CK_RV, SECURITY_STATUS> rows[] = {
        {0x000, 0},
        {0x001, ERROR_CANCELLED},
        {0x002, NTE_NO_MEMORY},
        {0x031, NTE_NO_MEMORY},
        {0x003, NTE_INVALID_PARAMETER},
        {0x012, NTE_INVALID_PARAMETER},
        {0x013, NTE_INVALID_PARAMETER},
        {0x020, NTE_INVALID_PARAMETER},
        {0x021, NTE_INVALID_PARAMETER},
        {0x070, NTE_INVALID_PARAMETER},
        {0x071, NTE_INVALID_PARAMETER},
        {0x0A1, NTE_INVALID_PARAMETER},
        {0x0A2, NTE_INVALID_PARAMETER},
        {0x0D0, NTE_INVALID_PARAMETER},
        {0x0D1, NTE_INVALID_PARAMETER},
        {0x006, ERROR_FUNCTION_FAILED},
        {0x007, ERROR_BAD_ARGUMENTS},
        {0x010, NTE_PERM},
        {0x011, NTE_PERM},
        {0x101, NTE_PERM},
        {0x030, NTE_INTERNAL_ERROR},
        {0x054, NTE_NOT_SUPPORTED},
        {0x060, NTE_INVALID_HANDLE},
        {0x082, NTE_INVALID_HANDLE},
        {0x0B3, NTE_INVALID_HANDLE},
        {0x0A0, ERROR_LOGON_FAILURE},
        {0x0A4, ERROR_ACCOUNT_DISABLED},
        // Not in the table.
        {0x1A0, NTE_FAIL},
        {0x005, NTE_FAIL},
        {0x191, NTE_FAIL},
        {0x80000000UL, NTE_FAIL},
    };
    // The failing input is streamed in hex so that it can be matched with its row.
    for (const auto &[rv, status] : rows)
        EXPECT_EQ(ksp::CkrToSecurityStatus(rv), status) << std::hex << rv;
}

TEST(StatusTables, NtStatusToSecurityStatus) {
    // The fallback here is NTE_INTERNAL_ERROR, not NTE_FAIL. The row with 1 shows that a positive
    // NTSTATUS is not taken for success.
    const std::pair<NTSTATUS, SECURITY_STATUS> rows[] = {
        {STATUS_SUCCESS, 0},
        {STATUS_INVALID_HANDLE, NTE_INVALID_HANDLE},
        {STATUS_INVALID_PARAMETER, NTE_INVALID_PARAMETER},
        {STATUS_NO_MEMORY, NTE_NO_MEMORY},
        {STATUS_INSUFFICIENT_RESOURCES, NTE_NO_MEMORY},
        {STATUS_BUFFER_TOO_SMALL, NTE_BUFFER_TOO_SMALL},
        {STATUS_NOT_SUPPORTED, NTE_NOT_SUPPORTED},
        {STATUS_INVALID_SIGNATURE, NTE_BAD_SIGNATURE},
        {static_cast<NTSTATUS>(0xC0000001), NTE_INTERNAL_ERROR},
        {1, NTE_INTERNAL_ERROR},
    };
    for (const auto &[nt, status] : rows)
        EXPECT_EQ(ksp::NtStatusToSecurityStatus(nt), status) << std::hex << nt;
}
