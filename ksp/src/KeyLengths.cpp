/*
 * Intersects the provider's fixed range of RSA lengths with the sizes the token reports for
 * generating and for using keys, and tests a requested length against the result.
 */
#include "KeyLengths.h"

#include <algorithm>

namespace ksp {

namespace {

// Every key the provider makes is generated with the first and used with
// the second.
constexpr CK_MECHANISM_TYPE kKeyMechanisms[] = {CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS};

} // namespace

NCRYPT_SUPPORTED_LENGTHS SupportedLengths(CryptokiLibrary &library, CK_SLOT_ID slot) {
    const DWORD step = kProviderLengths.dwIncrement;
    CK_ULONG lowest = kProviderLengths.dwMinLength, highest = kProviderLengths.dwMaxLength;
    for (CK_MECHANISM_TYPE mechanism : kKeyMechanisms) {
        CK_MECHANISM_INFO info{};
        // One mechanism without an answer drops the narrowing already done for the other.
        if (library.Standard()->C_GetMechanismInfo(slot, mechanism, &info) != CKR_OK)
            return kProviderLengths;
        lowest = std::max(lowest, info.ulMinKeySize);
        highest = std::min(highest, info.ulMaxKeySize);
    }
    // Whole steps inside the token's range.
    lowest = (lowest + step - 1) / step * step;
    // The lower bound rounds up and the upper one down: 1000 to 3000 becomes 1024 to 2560.
    highest = highest / step * step;
    if (lowest > highest)
        return kProviderLengths;
    NCRYPT_SUPPORTED_LENGTHS lengths = kProviderLengths;
    lengths.dwMinLength = static_cast<DWORD>(lowest);
    lengths.dwMaxLength = static_cast<DWORD>(highest);
    // With an upper bound of 1024 the default becomes 1024, since 2048 would lie outside the
    // range.
    lengths.dwDefaultLength = std::clamp(kProviderLengths.dwDefaultLength, lengths.dwMinLength, lengths.dwMaxLength);
    return lengths;
}

bool IsSupportedLength(const NCRYPT_SUPPORTED_LENGTHS &lengths, DWORD bits) {
    return bits >= lengths.dwMinLength && bits <= lengths.dwMaxLength && bits % lengths.dwIncrement == 0;
}

} // namespace ksp
