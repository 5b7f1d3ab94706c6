#include "TextConversion.h"

#include <cstring>

bool TextToLatin1Buffer(const wxString& text, unsigned char* buffer, std::size_t size,
                        TextEnd end)
{
    if (buffer == nullptr || size == 0)
        return text.empty() && end == TextEnd::Counted;

    std::memset(buffer, 0, size);
    const std::size_t room = end == TextEnd::Terminated ? size - 1 : size;

    std::size_t written = 0;
    for (wxUniChar character : text) {
        const wxUint32 value = character.GetValue();
        if (value > 0xFF || written == room)
            return false;
        buffer[written++] = static_cast<unsigned char>(value);
    }
    return true;
}

bool PathToFileNameBuffer(const wxString& path, unsigned char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return false;
    std::memset(buffer, 0, size);

    if (path.find(wxUniChar(0)) != wxString::npos)
        return false;

    const wxScopedCharBuffer encoded = path.utf8_str();
    const std::size_t length = encoded.length();
    // The strict UTF-8 conversion answers an empty buffer for a text it
    // cannot encode; an empty path itself is a legitimate (if useless) value.
    if (length == 0 && !path.empty())
        return false;
    if (length >= size)
        return false;

    std::memcpy(buffer, encoded.data(), length);
    return true;
}
