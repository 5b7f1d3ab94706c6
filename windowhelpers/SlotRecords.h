#ifndef TOVRIK_WINDOWHELPERS_SLOTRECORDS_H
#define TOVRIK_WINDOWHELPERS_SLOTRECORDS_H

#include <wx/string.h>

#include <array>
#include <vector>

#include "tvl_pkcs11.h"

// The main window keeps a fixed table of rows, one per listed slot.
constexpr int kMaxSlotRows = 16;
// Marks a row that describes no slot. The library's slot IDs stay below it.
constexpr CK_SLOT_ID kUnusedSlotId = 255;

// One slot as the main window sees it. A new record is an unused row.
struct SlotRecord {
    CK_SLOT_ID slotId = kUnusedSlotId;
    bool cardPresent = false;
    bool tokenSupported = false;
    bool loggedIn = false;
    wxString serialNumber;
    wxString cachedPIN;  // ScramblePIN form; empty when nobody is logged in
    wxString description;
    wxString manufacturer;
    wxString flags;
    wxString hardwareVersion;
    wxString firmwareVersion;

    bool IsUnused() const { return slotId == kUnusedSlotId; }
};

// The selected token's information. A new record is in the reset state.
struct TokenInfo {
    bool initialized = false;
    bool maxPinLenValid = false;
    bool minPinLenValid = false;
    bool ready = false;
    wxString label;
    wxString manufacturerID;
    wxString model;
    wxString serialNumber;
    wxString flags;
    wxString maxSessionCount;
    wxString sessionCount;
    wxString maxRwSessionCount;
    wxString rwSessionCount;
    wxString maxPinLenText;
    CK_ULONG maxPinLen = 0;
    wxString minPinLenText;
    CK_ULONG minPinLen = 0;
    wxString totalPublicMemory;
    wxString freePublicMemory;
    wxString totalPrivateMemory;
    wxString freePrivateMemory;
    wxString hardwareVersion;
    wxString firmwareVersion;
};

using SlotRows = std::array<SlotRecord, kMaxSlotRows>;

// One slot found by a slot-list rebuild: its ID and the serial number of the
// token in it (empty when it holds none).
struct ListedSlot {
    CK_SLOT_ID slotId;
    wxString serialNumber;
};

// Builds the rows of a slot-list rebuild. A token found again by its serial
// number keeps the login state and cached PIN its old row had; the search
// over the old rows stops at the first unused row. At most kMaxSlotRows
// slots are taken; the rest of the table is unused.
SlotRows BuildSlotRows(const SlotRows& oldRows, const std::vector<ListedSlot>& listed);

// Reversible scrambling of a cached PIN: each UTF-16 unit is combined by
// exclusive or with a five-character key drawn at random once per process.
// It only keeps the PIN from sitting in memory verbatim; nothing stored
// outside the process depends on the key.
wxString ScramblePIN(const wxString& pin);

#endif
