// What the main window lends an object manager. The manager owns none of
// it; everything outlives the manager's modal run.
#ifndef TOVRIK_MANAGERS_MANAGERCONTEXT_H
#define TOVRIK_MANAGERS_MANAGERCONTEXT_H

#include <wx/string.h>

#include <atomic>
#include <functional>

#include "tvl_pkcs11.h"

class PollingControl;
class TovrikCryptoki;
class TovrikSettings;
class wxListCtrl;
class wxStatusBar;
struct SlotRecord;
struct TokenInfo;

struct ManagerContext {
    // Written -1 by the certificate manager when it finds the token gone,
    // so the main window's next poll rebuilds its slot list.
    std::atomic<int>* tokenSlotCount = nullptr;
    PollingControl* polling = nullptr;     // the main window's polling gate
    std::atomic<bool>* isBusy = nullptr;   // the main window's busy mark
    // Whether the main window's polling worker runs at all.
    std::function<bool()> pollingRunning;
    wxStatusBar* statusBar = nullptr;
    SlotRecord* slot = nullptr;            // the selected row's record
    TokenInfo* tokenInfo = nullptr;
    wxListCtrl* infoList = nullptr;        // the token information list
    wxString slotListText;                 // the slot tree's rows, one a line
    int selectedSlot = 0;
    TovrikCryptoki* cryptoki = nullptr;
    TovrikSettings* settings = nullptr;
    CK_SLOT_ID slotId = 0;
};

#endif
