/*
 * EntryChecks.h - the checks the key entries share: flag sets, the
 * provider and key handle tests with their usual messages, and the key
 * name a new key may take.
 */
#ifndef KSP_ENTRY_CHECKS_H
#define KSP_ENTRY_CHECKS_H

#include <optional>

#include "EntryFrame.h"
#include "KspRecords.h"
#include "TokenText.h"
#include "cng.h"

namespace ksp {

inline bool HasFlagsOutside(DWORD flags, DWORD accepted) { return (flags & ~accepted) != 0; }

// The provider and key handle tests of most key entries: false (with the
// status set and the message written) when either handle is not valid.
bool HandlesValid(EntryFrame &f, NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, SECURITY_STATUS &status);

// The label a new key of this name gets on the token (empty for NULL, a
// key without a name). None, with NTE_INVALID_PARAMETER set and the message
// written, for a name that carries no label of its own (LabelOf).
std::optional<TokenLabel> LabelForNewKey(EntryFrame &f, const char16_t *name, SECURITY_STATUS &status);

} // namespace ksp

#endif
