/*
 * TokenText.h - key names as the token's labels.
 *
 * PKCS #11 labels are UTF-8, and so is every other client of the token on
 * this platform: a key name goes to the token as UTF-8 and a label is read
 * back as UTF-8. A label that is not valid UTF-8 (a card written elsewhere
 * in a one-byte code page) is read one byte per character instead.
 */
#ifndef KSP_TOKEN_TEXT_H
#define KSP_TOKEN_TEXT_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ksp {

// The most bytes of UTF-8 a key name may take as a label.
inline constexpr std::size_t kMaxLabelBytes = 63;

// A key name as the token's CKA_LABEL: its whole UTF-8 form in a zeroed
// 64-byte buffer. Empty for a key without a name.
struct TokenLabel {
    std::array<char, kMaxLabelBytes + 1> text{};
    uint32_t length = 0;
    bool operator==(const TokenLabel &other) const { return length == other.length && text == other.text; }
};

// The label a key of this name carries; an empty label for NULL (a key
// without a name). No label for the empty name, for a name that is not
// text (a lone UTF-16 surrogate) and for a name of more than 63 bytes of
// UTF-8: a cut label would be the label of every name that begins the same
// way, an empty one that of any unlabelled key, and a lone surrogate has no
// UTF-8 form but that of U+FFFD, the label of other names; such a name would
// reach keys that are not its own.
std::optional<TokenLabel> LabelOf(const char16_t *name);

// The text of label bytes read from the token, up to the first zero byte.
std::u16string TextOfLabel(const uint8_t *bytes, std::size_t length);

} // namespace ksp

#endif
