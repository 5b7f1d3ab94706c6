/*
 * u16.h - helpers for the interface's UTF-16 strings (WCHAR = char16_t).
 *
 * The platform's C library has no char16_t string functions, and its wide
 * functions work on 4-byte wchar_t, so the provider uses these instead.
 */
#ifndef TOVRIK_U16_H
#define TOVRIK_U16_H

#include <cstddef>
#include <string>

namespace u16 {

// Number of code units before the terminator.
std::size_t Length(const char16_t *s);

// Exact comparison, like wcscmp: <0, 0 or >0. Both strings must be non-NULL.
int Compare(const char16_t *a, const char16_t *b);

// Exact comparison of a possibly NULL string with a literal; NULL is unequal.
bool Equal(const char16_t *a, const char16_t *b);

// Case-insensitive comparison of at most n units that folds only ASCII A-Z,
// as the platform's C-locale wide functions do.
int CompareNoCaseAscii(const char16_t *a, const char16_t *b, std::size_t n);

// First occurrence of needle in haystack, or NULL.
const char16_t *Find(const char16_t *haystack, const char16_t *needle);

// Latin-1 conversion used for log text and token bytes: each unit up to
// U+00FF becomes one byte. Returns false (and an empty result) when any unit
// lies above U+00FF.
bool ToLatin1(const char16_t *s, std::string &out);
std::u16string FromLatin1(const std::string &s);

// True when every surrogate stands in a pair, high then low: the text is
// Unicode and has a UTF-8 form. A lone surrogate is no character at all.
bool IsWellFormed(const char16_t *s);

// UTF-8 conversions for file names and texts coming from Linux interfaces.
// Invalid input is replaced by U+FFFD rather than dropped.
std::string ToUtf8(const char16_t *s);
std::string ToUtf8(const std::u16string &s);
std::u16string FromUtf8(const std::string &s);

} // namespace u16

#endif
