/*
 * Converts key names to token labels and label bytes back to text. A null name gives an empty
 * label, an unusable one gives nullopt.
 */
#include "TokenText.h"

#include <algorithm>
#include <cstring>

#include "u16.h"

namespace ksp {

std::optional<TokenLabel> LabelOf(const char16_t *name) {
    TokenLabel label;
    if (name == nullptr)
        return label;
    if (!u16::IsWellFormed(name))
        return std::nullopt;
    const std::string utf8 = u16::ToUtf8(name);
    if (utf8.empty() || utf8.size() > kMaxLabelBytes)
        return std::nullopt;
    // At most 63 bytes go into the zeroed 64-byte buffer, so a zero always follows the text.
    std::memcpy(label.text.data(), utf8.data(), utf8.size());
    label.length = static_cast<uint32_t>(utf8.size());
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
    // A lone byte E9, for instance, is not valid UTF-8 and becomes U+00E9 here.
    return u16::FromLatin1(raw);
}

} // namespace ksp
