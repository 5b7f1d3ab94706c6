/*
 * Turns wxString text into bytes in caller-supplied buffers, and label bytes back into text. The
 * two text writers follow one pattern: zero the buffer, reserve a byte if the reader needs a
 * terminator, then copy characters until one does not fit. EncodeUtf8 supplies the byte count for
 * measuring, cutting and writing UTF-8 alike, so these three agree on the size of a character.
 * Path conversion differs: it checks the whole encoded path before copying any of it.
 */
#include "TextConversion.h"

#include <cstring>

namespace {

// The UTF-8 form of one character into out; its length, or 0 when the
// character has none (a surrogate, or a value beyond U+10FFFF).
std::size_t EncodeUtf8(wxUint32 value, unsigned char out[4])
{
    if (value < 0x80) {
        out[0] = static_cast<unsigned char>(value);
        return 1;
    }
    // Six low bits go into the second byte and the rest into the lead: U+00E9 gives 0xC3 0xA9.
    if (value < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (value >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        return 2;
    }
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    // U+20AC splits into 0x2, 0x02 and 0x2C, giving 0xE2 0x82 0xAC.
    if (value < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (value >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        return 3;
    }
    // The value is at most 0x10FFFF here, so the lead byte does not exceed 0xF4.
    out[0] = static_cast<unsigned char>(0xF0 | (value >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    return 4;
}

}  // namespace

bool TextToLatin1Buffer(const wxString& text, unsigned char* buffer, std::size_t size,
                        TextEnd end)
{
    // With nowhere to write, only an empty counted text succeeds; a terminated one still needs a
    // byte for its zero.
    if (buffer == nullptr || size == 0)
        return text.empty() && end == TextEnd::Counted;

    std::memset(buffer, 0, size);
    // The loop stays below room, so the last byte keeps the zero from memset and serves as the
    // terminator.
    const std::size_t room = end == TextEnd::Terminated ? size - 1 : size;

    std::size_t written = 0;
    for (wxUniChar character : text) {
        const wxUint32 value = character.GetValue();
        // On failure the characters already written stay in the buffer, so callers must look at
        // the result.
        if (value > 0xFF || written == room)
            return false;
        buffer[written++] = static_cast<unsigned char>(value);
    }
    return true;
}

// A character without a UTF-8 form adds nothing to the sum, although TextToUtf8Buffer would stop
// at it.
std::size_t Utf8Length(const wxString& text)
{
    std::size_t length = 0;
    unsigned char encoded[4];
    for (wxUniChar character : text)
        length += EncodeUtf8(character.GetValue(), encoded);
    return length;
}

wxString Utf8Prefix(const wxString& text, std::size_t maxBytes)
{
    std::size_t used = 0;
    std::size_t kept = 0;
    unsigned char encoded[4];
    for (wxUniChar character : text) {
        const std::size_t length = EncodeUtf8(character.GetValue(), encoded);
        // Stops at the first character that does not fit instead of trying shorter ones after it,
        // so the result is a true prefix.
        if (length == 0 || used + length > maxBytes)
            break;
        used += length;
        ++kept;
    }
    return text.Left(kept);
}

bool TextToUtf8Buffer(const wxString& text, unsigned char* buffer, std::size_t size, TextEnd end)
{
    if (buffer == nullptr || size == 0)
        return text.empty() && end == TextEnd::Counted;

    std::memset(buffer, 0, size);
    const std::size_t room = end == TextEnd::Terminated ? size - 1 : size;

    std::size_t written = 0;
    unsigned char encoded[4];
    for (wxUniChar character : text) {
        const std::size_t length = EncodeUtf8(character.GetValue(), encoded);
        // Tested before copying: with 31 of 32 bytes used, a two-byte character would need 33 and
        // is left out whole.
        if (length == 0 || written + length > room)
            return false;
        std::memcpy(buffer + written, encoded, length);
        written += length;
    }
    return true;
}

bool IsValidUtf8(const unsigned char* bytes, std::size_t length)
{
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        std::size_t following = 0;
        // The smallest value each length may carry, so that overlong forms fail.
        wxUint32 value = 0, least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            following = 1, value = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            following = 2, value = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            following = 3, value = lead & 0x07, least = 0x10000;
        } else {
            // A continuation byte (0x80 to 0xBF) in lead position ends up here, as does 0xF8 and
            // above.
            return false;
        }
        // Since i is below length the subtraction cannot wrap, and the loop below stays inside the
        // array.
        if (length - i - 1 < following)
            return false;
        for (std::size_t k = 1; k <= following; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (bytes[i + k] & 0x3F);
        }
        // 0xC0 0xAF decodes to 0x2F, below the least value 0x80, and fails as overlong; 0xF4 0x90
        // 0x80 0x80 decodes to 0x110000 and is too large.
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += following + 1;
    }
    return true;
}

wxString LabelFromBytes(const unsigned char* bytes, std::size_t length)
{
    if (bytes == nullptr || length == 0)
        return wxString();
    const char* text = reinterpret_cast<const char*>(bytes);
    // Checked first because the fallback accepts any bytes and would turn each accented UTF-8
    // letter into two or more characters.
    if (IsValidUtf8(bytes, length))
        return wxString::FromUTF8(text, length);
    return wxString(text, wxConvISO8859_1, length);
}

bool PathToFileNameBuffer(const wxString& path, unsigned char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return false;
    // Zeroed before the checks, so every later refusal leaves an all-zero buffer.
    std::memset(buffer, 0, size);

    if (path.find(wxUniChar(0)) != wxString::npos)
        return false;

    const wxScopedCharBuffer encoded = path.utf8_str();
    const std::size_t length = encoded.length();
    // The strict UTF-8 conversion answers an empty buffer for a text it
    // cannot encode; an empty path itself is a legitimate (if useless) value.
    if (length == 0 && !path.empty())
        return false;
    // Equality is refused too: a three-byte path needs a buffer of four, the last byte being its
    // terminator.
    if (length >= size)
        return false;

    std::memcpy(buffer, encoded.data(), length);
    return true;
}
