#ifndef TOVRIK_MAINWINDOW_TOKENRULES_H
#define TOVRIK_MAINWINDOW_TOKENRULES_H

#include <wx/string.h>

#include "SlotRecords.h"

// Whether an initialized token's PIN length limits are the ones this utility
// gives the token's model: such a token counts as initialized by us (ready).
struct PinLengthCheck {
    bool minValid;
    bool maxValid;
    bool Ready() const { return minValid && maxValid; }
};
PinLengthCheck CheckPinLengths(const wxString& model, CK_ULONG minPinLen, CK_ULONG maxPinLen);

// Which action controls fit a slot row and the selected token.
struct ControlState {
    bool treeEnabled = false;
    bool initializeEnabled = false;
    bool logInEnabled = false;
    bool changeUserPINEnabled = false;
    bool renameTokenEnabled = false;
    bool changeSOPINEnabled = false;
    bool unlockPINEnabled = false;
    bool managersEnabled = false;
    bool saveDetailsEnabled = false;
    // Captions are only set when enabling; frozen controls keep theirs.
    bool setCaptions = false;
    bool reinitializeCaption = false;
    bool logoutCaption = false;
};
ControlState DecideControlState(bool enable, const SlotRecord& row, const TokenInfo& token,
                                bool listHasRows);

#endif
