// SettingsFolder.h - where the configuration file may live.
#ifndef TOVRIK_SETTINGS_FOLDER_H
#define TOVRIK_SETTINGS_FOLDER_H

#include <wx/string.h>

namespace tovrik::settings {

// $TOVRIK_CONFIG_DIR when set, else $XDG_CONFIG_HOME/tovrik (an absolute
// XDG_CONFIG_HOME only), else ~/.config/tovrik.
wxString DefaultSettingsFolder();

// Creates the folder (and missing parents) with mode 0700 and checks that it
// is fit to hold the settings: a real directory, not a symbolic link, owned
// by this user. Our own folder is narrowed to 0700 if it was wider.
// False: the folder must not be used.
bool PreparePrivateFolder(const wxString& folder);

}  // namespace tovrik::settings

#endif
