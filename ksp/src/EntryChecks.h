/*
 * EntryChecks.h - the checks the key entries share: flag sets, the
 * provider and key handle tests with their usual messages, and the token
 * label a key name becomes.
 */
#ifndef KSP_ENTRY_CHECKS_H
#define KSP_ENTRY_CHECKS_H

#include <array>

#include "EntryFrame.h"
#include "KspRecords.h"
#include "cng.h"

namespace ksp {

inline bool HasFlagsOutside(DWORD flags, DWORD accepted) { return (flags & ~accepted) != 0; }

// The provider and key handle tests of most key entries: false (with the
// status set and the message written) when either handle is not valid.
bool HandlesValid(EntryFrame &f, NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, SECURITY_STATUS &status);

// A key name as the token's CKA_LABEL: the name in the process's code page,
// at most 63 bytes, in a zeroed 64-byte buffer. Empty for a key without a
// name.
struct TokenLabel {
    std::array<char, 64> text{};
    uint32_t length = 0;
};
TokenLabel LabelOf(const char16_t *name);

} // namespace ksp

#endif
