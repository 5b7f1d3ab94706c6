#ifndef TOVRIK_MAINWINDOW_PINFIELDFOCUS_H
#define TOVRIK_MAINWINDOW_PINFIELDFOCUS_H

#include <wx/textctrl.h>

#include "PinEntryChecks.h"

// Focuses the PIN field that an objection names (none for PinField::None)
// and, when asked, selects its whole text.
void FocusPinField(PinField field, bool selectAll, wxTextCtrl* current, wxTextCtrl* newPIN,
                   wxTextCtrl* verify);

#endif
