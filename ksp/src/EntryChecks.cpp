/*
 * Tests an entry's handles or new key name, and on a refusal writes the message through its frame
 * and sets the status to return.
 */
#include "EntryChecks.h"

namespace ksp {

bool HandlesValid(EntryFrame &f, NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, SECURITY_STATUS &status) {
    if (!IsValidProvider(hProvider)) {
        status = f.Fail("NTE_INVALID_HANDLE: pProvider is NULL", NTE_INVALID_HANDLE);
        return false;
    }
    // Reached only with a valid provider, so two bad handles give one message, the provider's.
    if (!IsValidKey(hKey)) {
        status = f.Fail("NTE_INVALID_HANDLE: pKey is NULL", NTE_INVALID_HANDLE);
        return false;
    }
    return true;
}

std::optional<TokenLabel> LabelForNewKey(EntryFrame &f, const char16_t *name, SECURITY_STATUS &status) {
    std::optional<TokenLabel> label = LabelOf(name);
    if (!label)
        status = f.Fail("NTE_INVALID_PARAMETER: The key name is empty, not text or longer than a token label",
                        NTE_INVALID_PARAMETER);
    return label;
}

} // namespace ksp
