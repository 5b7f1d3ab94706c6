// UTF-8 <-> UTF-16 for the text helpers of the registry layer.
#include "Registry.h"

namespace tovrik::registry {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks the shortest form for the code point and spreads its bits over the bytes, six in each
// trailing one. U+20AC takes three: E2 82 AC. Callers must already have replaced surrogates.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // Leaves 20 bits, ten for each half of the pair: U+1F600 becomes 0xF600, which gives D83D
        // and DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (cp >> 10));
        out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    }
}

// Decodes UTF-8; every malformed sequence becomes U+FFFD and clears `valid`.
std::u16string Decode(std::string_view in, bool& valid)
{
    valid = true;
    std::u16string out;
    // Enough for any input, since no sequence gives more UTF-16 units than it has bytes.
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        int extra = 0;
        char32_t cp = 0;
        // The smallest value that needs this sequence length. It catches overlong forms: C0 AF
        // decodes to 0x2F, which is below 0x80 and is refused.
        char32_t minimum = 0;
        if (lead < 0x80) { cp = lead; }
        else if ((lead & 0xE0) == 0xC0) { extra = 1; cp = lead & 0x1F; minimum = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; cp = lead & 0x0F; minimum = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; cp = lead & 0x07; minimum = 0x10000; }
        else { out += kReplacement; valid = false; ++i; continue; }

        size_t j = 1;
        for (; j <= static_cast<size_t>(extra); ++j) {
            if (i + j >= in.size()) break;
            const auto next = static_cast<unsigned char>(in[i + j]);
            if ((next & 0xC0) != 0x80) break;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (j <= static_cast<size_t>(extra)) {  // truncated sequence: skip what was read
            out += kReplacement;
            valid = false;
            // Stops at the byte that broke the sequence, which is then read as a new lead. E2 82
            // 41 gives one U+FFFD and then "A".
            i += j;
            continue;
        }
        i += j;
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        if (cp < minimum || cp > 0x10FFFF || surrogate) {
            out += kReplacement;
            valid = false;
        } else {
            AppendUtf16(out, cp);
        }
    }
    return out;
}

}  // namespace

// Goes by the flag and not by looking for U+FFFD in the result, because a correctly encoded U+FFFD
// is valid input.
bool IsValidUtf8(std::string_view utf8)
{
    bool valid = false;
    Decode(utf8, valid);
    return valid;
}

std::u16string Utf8ToUtf16(std::string_view utf8)
{
    bool valid = false;
    return Decode(utf8, valid);
}

std::string Utf16ToUtf8(std::u16string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            // Undoes the split in AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra ++i steps over the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;  // unpaired surrogate
        }
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace tovrik::registry
