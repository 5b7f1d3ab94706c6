// Reading and writing attribute values in the raw form the store keeps.
#pragma once

#include "attributes.h"

#include <cstring>
#include <string_view>

namespace softtoken::crypto::detail {

// A CK_ULONG-sized attribute (CKA_MODULUS_BITS, CKA_CERTIFICATE_TYPE, ...)
// in native byte order, as C_GetAttributeValue hands it out.
inline Bytes ulongValue(CK_ULONG value)
{
    Bytes out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

inline Bytes textValue(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The attribute's bytes, or nullptr when the map lacks it or holds it empty.
inline const Bytes* findValue(const AttributeMap& map, CK_ATTRIBUTE_TYPE type)
{
    auto it = map.find(type);
    return it == map.end() || it->second.empty() ? nullptr : &it->second;
}

} // namespace softtoken::crypto::detail
