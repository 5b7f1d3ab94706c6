/*
 * RegistryAccess.h - the provider's reads of the registry layer, with the
 * platform's result codes and size rules (local machine, 64-bit view).
 */
#ifndef KSP_REGISTRY_ACCESS_H
#define KSP_REGISTRY_ACCESS_H

#include "cng.h"

namespace ksp {

// Registry keys the provider reads.
inline constexpr const char16_t *kSdkKey = u"Software\\Tarvello Ltd.\\Vexo5 SDK";
inline constexpr const char16_t *kProviderKey =
    u"System\\CurrentControlSet\\Control\\Cryptography\\Providers\\Tarvello KSP v1.0";

inline constexpr DWORD kRegSz = 1;
inline constexpr DWORD kRegDword = 4;
inline constexpr DWORD kRegMultiSz = 7;
inline constexpr DWORD kAnyType = 0xFFFFFFFF;

// Reads `name` under `keyPath` into data (capacity *size bytes).
// requiredType kAnyType reads raw bytes (RegQueryValueEx); another type makes
// a value of a different type ERROR_UNSUPPORTED_TYPE and guarantees string
// data ends with its terminator (RegGetValue). Answers ERROR_FILE_NOT_FOUND
// when the key or value is missing and ERROR_MORE_DATA (with *size the size
// needed) when the buffer is too small.
LONG ReadRegistryValue(const char16_t *keyPath, const char16_t *name, DWORD requiredType,
                       void *data, DWORD *size, DWORD *typeOut = nullptr);

} // namespace ksp

#endif
