/*
 * Checks and converts the byte strings used for file paths and passwords. decodeCertificatePath
 * cuts the buffer at its NUL, halves the doubled backslashes, then uses isValidUtf8 to choose
 * between keeping the bytes and passing them through latin1ToUtf8.
 */
#include "TextConversion.h"

#include <cstring>

namespace softtoken {

bool isValidUtf8(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        if (lead < 0x80) extra = 0;
        else if (lead >= 0xC2 && lead <= 0xDF) extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) extra = 2;
        else if (lead >= 0xF0 && lead <= 0xF4) extra = 3;
        else return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= bytes.size()) return false;
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

std::string latin1ToUtf8(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        if (byte < 0x80) {
            text += char(byte);
        } else {
            // Two bytes carry the eight bits: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            text += char(0xC0 | (byte >> 6));
            text += char(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

bool decodeCertificatePath(const unsigned char* buffer, std::size_t capacity, std::string& path) {
    const void* end = std::memchr(buffer, 0, capacity);
    if (!end) return false;
    const std::string raw(reinterpret_cast<const char*>(buffer), static_cast<const unsigned char*>(end) - buffer);
    std::string collapsed;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        collapsed += raw[i];
        // Skips the second backslash of a pair, so four in a row become two. A single backslash,
        // also one at the very end, is kept as it is.
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') ++i;
    }
    path = isValidUtf8(collapsed) ? collapsed : latin1ToUtf8(collapsed);
    return true;
}

} // namespace softtoken
