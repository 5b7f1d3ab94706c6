// The vendor list must keep the standard list's layout and append the ten
// vendor entries at positions 68..77, one pointer apart, with no padding.
#include "tvl_pkcs11.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Positions count from 0 at C_Initialize, whose real offset is the base. With 8-byte pointers and
// a base of 8, position 68 lies at 8 + 68 * 8 = 552.
constexpr std::size_t entryOffset(std::size_t position)
{
    // CK_VERSION is padded up to pointer alignment on the native ABI.
    return offsetof(CK_FUNCTION_LIST, C_Initialize) + position * sizeof(void*);
}

// Checks the first, one middle and the last standard entry. Position 67 is the last, so the list
// must end exactly at position 68; a larger size would push the vendor entries away.
TEST(TvlLayout, StandardListStartsTheVendorList)
{
    EXPECT_EQ(offsetof(CK_TVL_FUNCTION_LIST, standard), 0u);
    EXPECT_EQ(offsetof(CK_FUNCTION_LIST, C_Initialize), entryOffset(0));
    EXPECT_EQ(offsetof(CK_FUNCTION_LIST, C_Login), entryOffset(18));
    EXPECT_EQ(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent), entryOffset(67));
    EXPECT_EQ(sizeof(CK_FUNCTION_LIST), entryOffset(68));
}

// The array's order is the expected order in memory: swapping two members in the header makes both
// of their positions fail.
TEST(TvlLayout, VendorEntriesFollowAtPositions68To77)
{
    const std::size_t vendor[] = {
        offsetof(CK_TVL_FUNCTION_LIST, C_TVL_SetTokenLabel),
        offsetof(CK_TVL_FUNCTION_LIST, C_TVL_UnblockUserPIN),
        offsetof(CK_TVL_FUNCTION_LIST, C_TVL_InitToken),
        offsetof(CK_TVL_FUNCTION_LIST, C_TVL_LoadCert),
        offsetof(CK_TVL_FUNCTION_LIST, C_TVL_GetSerialNumber),
        offsetof(CK_TVL_FUNCTION_LIST, C_TVL_RefreshTokenFlag),
        offsetof(CK_TVL_FUNCTION_LIST, C_TVL_Login),
        offsetof(CK_TVL_FUNCTION_LIST, C_TVL_GetPinMinMax),
        offsetof(CK_TVL_FUNCTION_LIST, C_TVL_FindPriPubKey),
        offsetof(CK_TVL_FUNCTION_LIST, C_TVL_IsTokenReady),
    };
    for (std::size_t i = 0; i < std::size(vendor); ++i)
        EXPECT_EQ(vendor[i], entryOffset(68 + i)) << "vendor entry " << 68 + i;
    // Ten entries from 68 end at 77, so the size must equal the offset of position 78; an extra
    // member or tail padding would show here.
    EXPECT_EQ(sizeof(CK_TVL_FUNCTION_LIST), entryOffset(78));
}

// Each field is expected one CK_ULONG after the previous one. With 8-byte words bClearCard lies at
// 12 * 8 = 96.
TEST(TvlLayout, InitTokenParamsUseNaturalAlignment)
{
    using P = CK_TVL_INIT_TOKEN_PARAMS;
    const std::size_t w = sizeof(CK_ULONG);
    // Pointers and lengths are mixed in this struct, so counting in one word size works only if
    // both are equally wide.
    static_assert(sizeof(CK_ULONG) == sizeof(void*));
    EXPECT_EQ(offsetof(P, pLabel), 0 * w);
    EXPECT_EQ(offsetof(P, pUserPin), 1 * w);
    EXPECT_EQ(offsetof(P, ulUserPinLen), 2 * w);
    EXPECT_EQ(offsetof(P, ulUserPinErrorLimit), 3 * w);
    EXPECT_EQ(offsetof(P, ulUserPinMaxLen), 4 * w);
    EXPECT_EQ(offsetof(P, ulUserPinMinLen), 5 * w);
    EXPECT_EQ(offsetof(P, pSoPin), 6 * w);
    EXPECT_EQ(offsetof(P, ulSoPinLen), 7 * w);
    EXPECT_EQ(offsetof(P, ulSoPinErrorLimit), 8 * w);
    EXPECT_EQ(offsetof(P, ulSoPinMaxLen), 9 * w);
    EXPECT_EQ(offsetof(P, ulSoPinMinLen), 10 * w);
    EXPECT_EQ(offsetof(P, ulMaxRsaKeyPairs), 11 * w);
    EXPECT_EQ(offsetof(P, bClearCard), 12 * w);
}

// With a 64-bit CK_ULONG, a constant that passed through a signed 32-bit type would be
// sign-extended: 0x80000002 would become 0xFFFFFFFF80000002 and no longer match.
TEST(TvlLayout, VendorConstantsAreUnsignedLongs)
{
    EXPECT_EQ(TVL_CKR_CLEAR_CARD_DISABLED, CK_RV{0xFFFFFFFFu});
    // CK_UNAVAILABLE_INFORMATION has all bits of the unsigned long set, so a sign-extended
    // 0xFFFFFFFF would collide with it.
    EXPECT_NE(TVL_CKR_CLEAR_CARD_DISABLED, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(TVL_CKA_KEY_INDEX, CK_ATTRIBUTE_TYPE{0x80000002u});
    EXPECT_EQ(TVL_CKA_LOGON_DEFAULT, CK_ATTRIBUTE_TYPE{0x80000003u});
    EXPECT_EQ(TVL_CKA_SECRET_KEY_TYPE, CK_ATTRIBUTE_TYPE{0xFFFFFFFFu});
}

} // namespace
