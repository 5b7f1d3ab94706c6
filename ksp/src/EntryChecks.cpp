#include "EntryChecks.h"

#include <algorithm>

#include "Codepage.h"
#include "u16.h"

namespace ksp {

bool HandlesValid(EntryFrame &f, NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, SECURITY_STATUS &status) {
    if (!IsValidProvider(hProvider)) {
        status = f.Fail("NTE_INVALID_HANDLE: pProvider is NULL", NTE_INVALID_HANDLE);
        return false;
    }
    if (!IsValidKey(hKey)) {
        status = f.Fail("NTE_INVALID_HANDLE: pKey is NULL", NTE_INVALID_HANDLE);
        return false;
    }
    return true;
}

TokenLabel LabelOf(const char16_t *name) {
    TokenLabel label;
    if (name != nullptr && *name != 0) {
        // One byte per character in this code page: at most 63 characters.
        const std::size_t chars = std::min(u16::Length(name), label.text.size() - 1);
        const int written = WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(chars), label.text.data(),
                                                static_cast<int>(label.text.size() - 1), nullptr, nullptr);
        label.length = written > 0 ? static_cast<uint32_t>(written) : 0;
    }
    return label;
}

} // namespace ksp
