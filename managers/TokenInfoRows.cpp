/*
 * Gathers the rows from three sources: the slot record, the token record and a token read made
 * after the change. Only the two free-space figures come from that read, so the others show what
 * the records held before.
 */
#include "TokenInfoRows.h"

#include <wx/intl.h>

#include "FigureText.h"
#include "SlotRecords.h"

std::vector<std::pair<wxString, wxString>> TokenInfoRows(const SlotRecord& slot,
                                                         const TokenInfo& token,
                                                         const CK_TOKEN_INFO& fresh)
{
    // The order is relied on: the certificate manager's test expects 15 rows with "Free Public
    // Space" at index 11, counted from zero.
    return {
        {_("Slot Description"), slot.description},
        {_("Slot Manufacturer"), slot.manufacturer},
        {_("Slot Flags"), slot.flags},
        {_("Token Label"), token.label},
        {_("Token Manufacturer"), token.manufacturerID},
        {_("Token Model"), token.model},
        {_("Token Serial Number"), token.serialNumber},
        {_("Token Flags"), token.flags},
        {_("Maximum PIN Length"), token.maxPinLenText},
        {_("Minimum PIN Length"), token.minPinLenText},
        {_("Total Public Space"), token.totalPublicMemory},
        {_("Free Public Space"), TokenFigureText(fresh.ulFreePublicMemory)},
        {_("Total Private Space"), token.totalPrivateMemory},
        {_("Free Private Space"), TokenFigureText(fresh.ulFreePrivateMemory)},
        {_("Token Hardware Version"), token.hardwareVersion},
    };
}
