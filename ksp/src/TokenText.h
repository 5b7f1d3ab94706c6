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
#include <string>

namespace ksp {

// A key name as the token's CKA_LABEL: at most 63 bytes of UTF-8, never a
// character cut in two, in a zeroed 64-byte buffer. Empty for a key
// without a name.
struct TokenLabel {
    std::array<char, 64> text{};
    uint32_t length = 0;
    bool operator==(const TokenLabel &other) const { return length == other.length && text == other.text; }
};
TokenLabel LabelOf(const char16_t *name);

// The text of label bytes read from the token, up to the first zero byte.
std::u16string TextOfLabel(const uint8_t *bytes, std::size_t length);

} // namespace ksp

#endif
