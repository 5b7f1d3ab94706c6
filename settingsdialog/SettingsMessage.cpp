// SettingsMessage.cpp - the settings dialog's information box.
#include "SettingsMessage.h"

#include <wx/intl.h>
#include "DialogSupport.h"

// Puts the dialog's translated caption on a plain information box, so that its messages share one
// title.
wxString SettingsCaption()
{
    return wxString::Format("Tovrik - %s", _("Settings"));
}

void ShowSettingsMessage(const wxString& message)
{
    ShowMessageBox(message, SettingsCaption(), wxOK | wxICON_INFORMATION);
}
