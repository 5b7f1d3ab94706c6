// SettingsMessage.h - the message box of the settings dialog and its pages.
#ifndef TOVRIK_SETTINGSDIALOG_SETTINGSMESSAGE_H
#define TOVRIK_SETTINGSDIALOG_SETTINGSMESSAGE_H

#include <wx/string.h>

// The dialog's caption, "Tovrik - " and the translated "Settings".
wxString SettingsCaption();

// A parentless information box with one OK button under the dialog's
// caption; returns when the user has closed it.
void ShowSettingsMessage(const wxString& message);

#endif
