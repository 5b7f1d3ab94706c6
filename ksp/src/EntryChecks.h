/*
 * EntryChecks.h - the checks the key entries share: flag sets and the
 * provider and key handle tests with their usual messages.
 */
#ifndef KSP_ENTRY_CHECKS_H
#define KSP_ENTRY_CHECKS_H

#include "EntryFrame.h"
#include "KspRecords.h"
#include "cng.h"

namespace ksp {

inline bool HasFlagsOutside(DWORD flags, DWORD accepted) { return (flags & ~accepted) != 0; }

// The provider and key handle tests of most key entries: false (with the
// status set and the message written) when either handle is not valid.
bool HandlesValid(EntryFrame &f, NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, SECURITY_STATUS &status);

} // namespace ksp

#endif
