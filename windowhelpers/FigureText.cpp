/*
 * Writes a token figure as decimal text, testing for the unavailable marker first.
 */
#include "FigureText.h"

wxString TokenFigureText(CK_ULONG value)
{
    if (value == CK_UNAVAILABLE_INFORMATION)
        return "-1";
    return wxString::Format("%lu", static_cast<unsigned long>(value));
}
