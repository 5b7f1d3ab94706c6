// Attribute sets: how the software token holds an object's attributes, and
// the value type shared by its object store and its crypto engine.
#pragma once

#include "tvl_pkcs11.h"

#include <cstdint>
#include <map>
#include <vector>

namespace softtoken {

using Bytes = std::vector<std::uint8_t>;

// One object's attributes, by type; each value is the attribute's raw bytes
// exactly as C_GetAttributeValue hands them out (CK_ULONG values in native
// byte order, CK_BBOOL as one byte).
using AttributeMap = std::map<CK_ATTRIBUTE_TYPE, Bytes>;

} // namespace softtoken
