// The one way every window writes the counts and sizes of a token's
// information (free and total space, PIN lengths), so that the main window
// and the managers never show the same figure in two forms.
#ifndef TOVRIK_WINDOWHELPERS_FIGURETEXT_H
#define TOVRIK_WINDOWHELPERS_FIGURETEXT_H

#include <wx/string.h>

#include "tvl_pkcs11.h"

// The figure in decimal, whole (a size above 2^31 stays positive);
// CK_UNAVAILABLE_INFORMATION shows as -1. Zero, which PKCS#11 also names
// CK_EFFECTIVELY_INFINITE for the counters, shows as 0.
wxString TokenFigureText(CK_ULONG value);

#endif
