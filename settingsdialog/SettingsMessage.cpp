// SettingsMessage.cpp - the settings dialog's information box.
#include "SettingsMessage.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

wxString SettingsCaption()
{
    return wxString::Format("Tovrik - %s", _("Settings"));
}

void ShowSettingsMessage(const wxString& message)
{
    wxMessageBox(message, SettingsCaption(), wxOK | wxICON_INFORMATION, nullptr);
}
