/*
 * Scans the text and fails at the first character out of range.
 */
#include "CharacterCheck.h"

bool HasValidCharacters(wxString text)
{
    for (wxUniChar ch : text) {
        const wxUint32 cp = ch.GetValue();
        if (cp < 0x20 || cp > 0xFF) return false;
    }
    return true;
}
