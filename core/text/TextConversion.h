// Converting wxString texts into the bytes the PKCS#11 library reads, and
// labels back into texts.
//
// The token takes PINs and passwords one byte per character: a character from
// U+0000 to U+00FF becomes the byte of the same value (Latin-1).
//
// Labels (of the token and of its objects) and application names are UTF-8,
// as PKCS#11 defines them and as every other client on this platform writes
// and reads them; their limits count the bytes the token stores, so a 32-byte
// label field holds fewer than 32 accented letters. Reading falls back to one
// character per byte for a label that is not valid UTF-8: a card labelled by a
// program that wrote its one-byte code page.
//
// File paths travel in the file-name encoding (UTF-8): the library opens them
// with the operating system.
//
// None of this goes through the C library's wide-to-multibyte conversion,
// which depends on the process locale.
#ifndef TOVRIK_TEXT_CONVERSION_H
#define TOVRIK_TEXT_CONVERSION_H

#include <wx/string.h>

#include <cstddef>

// How the reader of a buffer finds where the text ends.
enum class TextEnd {
    Counted,    // the length travels beside the buffer: the text may fill it
    Terminated  // the reader stops at the first zero byte: one must remain
};

// For PINs and passwords. Zeroes the whole buffer, then writes one byte per
// character of text. Writing stops at the first character above U+00FF and at the end of the
// buffer, so nothing is ever written past it. Returns true only when every
// character was written (and, for TextEnd::Terminated, a zero byte follows).
bool TextToLatin1Buffer(const wxString& text, unsigned char* buffer, std::size_t size,
                        TextEnd end = TextEnd::Counted);

// The number of bytes text takes in UTF-8.
std::size_t Utf8Length(const wxString& text);

// The longest beginning of text whose UTF-8 form takes at most maxBytes
// bytes: a text cut to a byte limit never loses half a character.
wxString Utf8Prefix(const wxString& text, std::size_t maxBytes);

// Zeroes the whole buffer, then writes text in UTF-8. Writing stops before the
// first character that does not fit whole (or that has no UTF-8 form, such as
// a lone surrogate), so nothing is written past the buffer and no character is
// cut. Returns true only when every character was written (and, for
// TextEnd::Terminated, a zero byte follows).
bool TextToUtf8Buffer(const wxString& text, unsigned char* buffer, std::size_t size,
                      TextEnd end = TextEnd::Counted);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool IsValidUtf8(const unsigned char* bytes, std::size_t length);

// A label or application name as the token gave it back, all `length` bytes:
// UTF-8 when the bytes are valid UTF-8, otherwise one character per byte.
wxString LabelFromBytes(const unsigned char* bytes, std::size_t length);

// Zeroes the whole buffer and writes the path in UTF-8 followed by a zero
// byte. A path that does not fit, that cannot be encoded, or that holds a
// U+0000 (the reader would see a shorter, different path) leaves the buffer
// all zero and returns false.
bool PathToFileNameBuffer(const wxString& path, unsigned char* buffer, std::size_t size);

#endif
