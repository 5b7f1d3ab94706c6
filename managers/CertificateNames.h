// Display texts of certificate names, as the maker's platform writes them.
#ifndef TOVRIK_MANAGERS_CERTIFICATENAMES_H
#define TOVRIK_MANAGERS_CERTIFICATENAMES_H

#include <wx/string.h>

#include <cstddef>
#include <string>

// A DER name as "CN=..., O=..., C=...": the elements from the last encoded
// to the first, the parts of one multi-valued element joined with " + ", the
// platform's short attribute names (E, S, T, G, I, SN, SERIALNUMBER, ...) and
// "OID.<dotted>" for the others. A value that is empty, has blanks at either
// end or holds one of , + = " newline < > # ; is put in double quotes, with
// quotes inside doubled. UTF-8; empty when the DER cannot be decoded.
std::string CertNameToStr(const unsigned char* der, size_t length);

// The short name the tree shows for a DER name: the common name, else the
// organisation, else the first element. No bytes give the translated
// "Error". May be called from any thread.
wxString GetNameText(const unsigned char* der, size_t length);

#endif
