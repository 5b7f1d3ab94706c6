// Includes only the registry layer's header: its error constants share names
// with the interface's macros.
#include "Registry.h"

#include <cstring>
#include <vector>

namespace ksp {

using DWORD = uint32_t;
using LONG = int32_t;
// Must equal kAnyType in RegistryAccess.h, which is not included here.
constexpr uint32_t kAny = 0xFFFFFFFF;

// Reads in two passes: the first learns type and size, the second fetches into a private buffer,
// so string repair and the size check happen before the caller's memory is touched.
LONG ReadRegistryValue(const char16_t *keyPath, const char16_t *name, DWORD requiredType,
                       void *data, DWORD *size, DWORD *typeOut) {
    namespace reg = tovrik::registry;
    if (keyPath == nullptr || name == nullptr || size == nullptr)
        return reg::ERROR_INVALID_PARAMETER;
    uint32_t type = 0;
    uint32_t needed = 0;
    LONG rc = reg::GetValue(reg::Hive::LocalMachine, keyPath, reg::View::Wow64_64, name, &type,
                            nullptr, &needed);
    if (rc != reg::ERROR_SUCCESS)
        return rc;
    // Set before the type check, so a caller refused for a wrong type still learns the real one.
    if (typeOut != nullptr)
        *typeOut = type;
    if (requiredType != kAny && type != requiredType)
        return reg::ERROR_UNSUPPORTED_TYPE;

    std::vector<uint8_t> value(needed);
    rc = reg::GetValue(reg::Hive::LocalMachine, keyPath, reg::View::Wow64_64, name, &type,
                       value.data(), &needed);
    if (rc != reg::ERROR_SUCCESS)
        return rc;
    value.resize(needed);

    // A typed string read hands out terminated text even when the stored
    // data lacks its terminator.
    const bool isString = requiredType == reg::REG_SZ || requiredType == reg::REG_MULTI_SZ;
    if (isString) {
        // Counts whole 16-bit units; an odd last byte is dropped, so 5 bytes become 4.
        const std::size_t units = value.size() / 2;
        const bool terminated = units > 0 && value[2 * units - 2] == 0 && value[2 * units - 1] == 0;
        value.resize(units * 2);
        if (!terminated) {
            value.push_back(0);
            value.push_back(0);
        }
    }
    // A null buffer is a size query and succeeds. The size includes an added terminator: an
    // unterminated "AB" of 4 bytes needs 6, so a 4-byte buffer gets ERROR_MORE_DATA.
    if (data == nullptr || *size < value.size()) {
        const bool query = data == nullptr;
        *size = static_cast<DWORD>(value.size());
        return query ? reg::ERROR_SUCCESS : reg::ERROR_MORE_DATA;
    }
    std::memcpy(data, value.data(), value.size());
    *size = static_cast<DWORD>(value.size());
    return reg::ERROR_SUCCESS;
}

} // namespace ksp
