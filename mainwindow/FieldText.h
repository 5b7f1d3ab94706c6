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
// The 32-byte token label: bytes up to the first NUL, read as UTF-8 (one
// character per byte when they are not UTF-8), trailing white space removed.
wxString LabelFieldText(const char* label);
// major + minor/100 with exactly two decimals (minor may exceed 99).
wxString VersionText(const CK_VERSION& version);
// Names of the set token flags, in ascending bit order, joined by ", ".
wxString FlagsText(CK_FLAGS flags);
// Names of the set slot flags, in ascending bit order, joined by ", ".
wxString SlotFlagsText(CK_FLAGS flags);

#endif
