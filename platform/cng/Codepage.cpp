/*
 * Turns each UTF-16 unit into exactly one byte, so the size needed is known before anything is
 * converted.
 */
#include "Codepage.h"

#include "LastError.h"
#include "u16.h"

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWideChar, char *multiByte,
                        int cbMultiByte, const char *, BOOL *usedDefaultChar) {
    if (codePage != CP_ACP || flags != 0 || wide == nullptr || cchWideChar == 0 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && multiByte == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // For "abc" a length of -1 gives 4, terminator included; an explicit 3 gives 3 and leaves the
    // output unterminated.
    const std::size_t count = cchWideChar < 0 ? u16::Length(wide) + 1 : static_cast<std::size_t>(cchWideChar);
    if (cbMultiByte == 0)
        return static_cast<int>(count);
    if (static_cast<std::size_t>(cbMultiByte) < count) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    BOOL replaced = FALSE;
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t c = wide[i];
        replaced = replaced || c > 0xFF;
        multiByte[i] = c > 0xFF ? '?' : static_cast<char>(static_cast<unsigned char>(c));
    }
    if (usedDefaultChar != nullptr)
        *usedDefaultChar = replaced;
    return static_cast<int>(count);
}
