// Keyboard focus for the slot tree without taking the window to the front:
// on this toolkit giving a control of an inactive window the focus also
// raises and activates that window, which would put the main window above a
// modal dialog (the settings, say) whenever the slot list is rebuilt.
#include <wx/dialog.h>

#include "TovrikFrm.h"

void TovrikFrm::FocusSlotTree()
{
    if (IsActive() && !AnyModalDialogShown()) {
        slotTreeFocusPending = false;
        slotTree->SetFocus();
        return;
    }
    slotTreeFocusPending = true;
}

void TovrikFrm::OnActivate(wxActivateEvent& event)
{
    if (event.GetActive() && slotTreeFocusPending && !AnyModalDialogShown()) {
        slotTreeFocusPending = false;
        // After the activation has been handled, so the focus lands in an
        // active window.
        CallAfter([this] {
            if (IsActive())
                slotTree->SetFocus();
        });
    }
    event.Skip();
}

bool TovrikFrm::AnyModalDialogShown()
{
    for (wxWindow* window : wxTopLevelWindows) {
        const auto* dialog = dynamic_cast<const wxDialog*>(window);
        if (dialog != nullptr && dialog->IsModal() && dialog->IsShown())
            return true;
    }
    return false;
}
