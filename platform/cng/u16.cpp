/*
 * Compares, searches and converts zero-terminated UTF-16 strings one code unit at a time, without
 * regard to locale. The UTF-8 conversions put U+FFFD in place of what they cannot convert and
 * carry on, while ToLatin1 gives up at the first unit that does not fit. IsWellFormed and ToUtf8
 * share the same surrogate tests, so they agree on what a pair is. Apart from Equal, the functions
 * that take pointers expect them to be non-null.
 */
#include "u16.h"

namespace u16 {

std::size_t Length(const char16_t *s) {
    std::size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

int Compare(const char16_t *a, const char16_t *b) {
    // Testing only a for the end is enough: if b ends first, its 0 differs from the unit in a and
    // stops the loop.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int>(*a) - static_cast<int>(*b);
}

bool Equal(const char16_t *a, const char16_t *b) {
    return a != nullptr && b != nullptr && Compare(a, b) == 0;
}

static char16_t FoldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

int CompareNoCaseAscii(const char16_t *a, const char16_t *b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t ca = FoldAscii(a[i]);
        const char16_t cb = FoldAscii(b[i]);
        if (ca != cb)
            return static_cast<int>(ca) - static_cast<int>(cb);
        // The units are equal here, so a 0 means both strings ended together; going on would read
        // past their terminators when n is larger.
        if (ca == 0)
            return 0;
    }
    return 0;
}

const char16_t *Find(const char16_t *haystack, const char16_t *needle) {
    const std::size_t n = Length(needle);
    for (const char16_t *p = haystack;; ++p) {
        std::size_t i = 0;
        // No needle unit below n is 0, so the haystack's terminator always breaks the match and
        // p[i] never runs past it.
        while (i < n && p[i] == needle[i])
            ++i;
        // Tested before the end of the haystack, so an empty needle matches at once, even in an
        // empty string.
        if (i == n)
            return p;
        if (*p == 0)
            return nullptr;
    }
}

bool ToLatin1(const char16_t *s, std::string &out) {
    out.clear();
    for (; *s != 0; ++s) {
        if (*s > 0xFF) {
            // Drops the units already converted, so a refused string leaves no partial result.
            out.clear();
            return false;
        }
        out.push_back(static_cast<char>(*s));
    }
    return true;
}

std::u16string FromLatin1(const std::string &s) {
    std::u16string out;
    out.reserve(s.size());
    // Going through unsigned char keeps high bytes positive: as a signed char, 0xE9 would widen to
    // 0xFFE9 instead of 0x00E9.
    for (unsigned char c : s)
        out.push_back(c);
    return out;
}

static bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
static bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool IsWellFormed(const char16_t *s) {
    for (; *s != 0; ++s) {
        // Reading s[1] is within the string since *s is not the terminator; if s[1] is the
        // terminator, it is no low surrogate and the text fails.
        if (IsHighSurrogate(*s) && IsLowSurrogate(s[1]))
            ++s;
        else if (IsHighSurrogate(*s) || IsLowSurrogate(*s))
            return false;
    }
    return true;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which ToUtf8 ensures. The lead byte
// takes the top bits and each further byte six more: 0x20AC becomes E2 82 AC.
static void AppendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string ToUtf8(const char16_t *s) {
    std::string out;
    while (*s != 0) {
        char32_t cp = *s++;
        if (IsHighSurrogate(cp) && IsLowSurrogate(*s)) {
            // Each half carries ten bits: D83D DD11 gives 0x10000 + (0x3D << 10) + 0x111 =
            // 0x1F511. The low half is consumed here too.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*s++ - 0xDC00);
        } else if (IsHighSurrogate(cp) || IsLowSurrogate(cp)) {
            cp = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// Passing c_str() means that the conversion ends at the first zero unit, even if the string object
// holds more after it.
std::string ToUtf8(const std::u16string &s) { return ToUtf8(s.c_str()); }

std::u16string FromUtf8(const std::string &s) {
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits tell how many bytes follow; -1 marks a byte that cannot start
        // a character, such as a stray continuation byte.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        bool ok = extra >= 0 && i + extra < s.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; ok && k <= extra; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        // Some sequences have the right shape but no valid meaning: ED A0 80 decodes to the
        // surrogate 0xD800 and F4 90 80 80 to 0x110000, above the last code point.
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // Skips just one byte, so a good character right after a broken lead byte is still
            // decoded.
            ++i;
            continue;
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            // Reverses the pairing in ToUtf8: 0x1F511 leaves 0xF511, whose upper bits 0x3D give
            // D83D and lower ten bits 0x111 give DD11.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

} // namespace u16
