#ifndef TOVRIK_WINDOWHELPERS_SECRETTEXT_H
#define TOVRIK_WINDOWHELPERS_SECRETTEXT_H

#include <wx/string.h>

// Overwrites a PIN or password in its own storage before emptying it, so a
// secret does not linger in freed memory after a flow is done with it.
inline void WipeText(wxString& text)
{
    for (auto it = text.begin(); it != text.end(); ++it)
        *it = wxUniChar(' ');
    text.clear();
}

#endif
