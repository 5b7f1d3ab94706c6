/*
 * Codepage.h - the platform's wide-to-multibyte conversion for the
 * process's code page, which on this platform is Latin-1: every character
 * up to U+00FF becomes one byte. Failures follow the platform: 0 with the
 * thread's last error set.
 */
#ifndef TOVRIK_CODEPAGE_H
#define TOVRIK_CODEPAGE_H

#include "cng.h"

#define CP_ACP 0

// cchWideChar = -1 converts up to and including the terminator. With
// cbMultiByte 0 answers the bytes needed. A character above U+00FF becomes
// '?', as the platform's best-fit conversion does for the process's page.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWideChar, char *multiByte,
                        int cbMultiByte, const char *defaultChar, BOOL *usedDefaultChar);

#endif
