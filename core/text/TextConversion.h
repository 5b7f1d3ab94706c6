// Converting wxString texts into the fixed byte buffers that the PKCS#11
// library reads.
//
// The token stores PINs, labels and passwords one byte per character, so a
// character from U+0000 to U+00FF becomes the byte of the same value
// (Latin-1). This never goes through the C library's wide-to-multibyte
// conversion: that depends on the process locale and would turn "é" into two
// bytes under a UTF-8 locale, or fail outright under the "C" locale.
//
// File paths are different: the library opens them with the operating
// system, so they travel in the file-name encoding (UTF-8).
#ifndef TOVRIK_TEXT_CONVERSION_H
#define TOVRIK_TEXT_CONVERSION_H

#include <wx/string.h>

#include <cstddef>

// How the reader of a buffer finds where the text ends.
enum class TextEnd {
    Counted,    // the length travels beside the buffer: the text may fill it
    Terminated  // the reader stops at the first zero byte: one must remain
};

// Zeroes the whole buffer, then writes one byte per character of text.
// Writing stops at the first character above U+00FF and at the end of the
// buffer, so nothing is ever written past it. Returns true only when every
// character was written (and, for TextEnd::Terminated, a zero byte follows).
bool TextToLatin1Buffer(const wxString& text, unsigned char* buffer, std::size_t size,
                        TextEnd end = TextEnd::Counted);

// Zeroes the whole buffer and writes the path in UTF-8 followed by a zero
// byte. A path that does not fit, that cannot be encoded, or that holds a
// U+0000 (the reader would see a shorter, different path) leaves the buffer
// all zero and returns false.
bool PathToFileNameBuffer(const wxString& path, unsigned char* buffer, std::size_t size);

#endif
