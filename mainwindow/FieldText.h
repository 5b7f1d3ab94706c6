#ifndef TOVRIK_MAINWINDOW_FIELDTEXT_H
#define TOVRIK_MAINWINDOW_FIELDTEXT_H

#include <wx/string.h>

#include <cstddef>

#include "tvl_pkcs11.h"

// Texts the main window shows for the fields of the library's slot and
// token information records.

// A blank-padded fixed-width field read as UTF-8; an undecodable field
// gives an empty text.
wxString FixedFieldText(const char* bytes, size_t length);
// The 32-byte token label: bytes up to the first NUL, each byte as the
// character of the same code, trailing white space removed.
wxString LabelFieldText(const char* label);
// A counter as a signed 32-bit number, so "unavailable" (all bits) shows -1.
wxString NumberText(CK_ULONG value);
// major + minor/100 with exactly two decimals (minor may exceed 99).
wxString VersionText(const CK_VERSION& version);
// Names of the set token flags, in ascending bit order, joined by ", ".
wxString FlagsText(CK_FLAGS flags);
// Names of the set slot flags, in ascending bit order, joined by ", ".
wxString SlotFlagsText(CK_FLAGS flags);

#endif
