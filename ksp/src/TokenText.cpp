#include "TokenText.h"

#include <algorithm>
#include <cstring>

#include "u16.h"

namespace ksp {

TokenLabel LabelOf(const char16_t *name) {
    TokenLabel label;
    if (name == nullptr || *name == 0)
        return label;
    const std::string utf8 = u16::ToUtf8(name);
    std::size_t length = std::min(utf8.size(), label.text.size() - 1);
    // A cut inside a character drops the whole character.
    if (length < utf8.size())
        while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(label.text.data(), utf8.data(), length);
    label.length = static_cast<uint32_t>(length);
    return label;
}

std::u16string TextOfLabel(const uint8_t *bytes, std::size_t length) {
    if (bytes == nullptr)
        return {};
    const auto *end = std::find(bytes, bytes + length, 0);
    const std::string raw(reinterpret_cast<const char *>(bytes), reinterpret_cast<const char *>(end));
    // Valid UTF-8 is exactly what survives the round trip unchanged.
    std::u16string text = u16::FromUtf8(raw);
    if (u16::ToUtf8(text) == raw)
        return text;
    return u16::FromLatin1(raw);
}

} // namespace ksp
