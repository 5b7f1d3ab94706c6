// PrivateFolder.h - the user's private configuration folder of the suite.
//
// The settings file and the wrapper's trace log both live there. Neither may
// be read or swapped by another user, so a folder that is a symbolic link or
// that someone else owns is never used. Plain std::string paths (UTF-8), so
// that code without wx can share the rule.
#ifndef TOVRIK_PRIVATE_FOLDER_H
#define TOVRIK_PRIVATE_FOLDER_H

#include <string>

namespace tovrik::config {

// $TOVRIK_CONFIG_DIR when set, else $XDG_CONFIG_HOME/tovrik (an absolute
// XDG_CONFIG_HOME only), else ~/.config/tovrik. Empty when there is no home
// folder to fall back on.
std::string PrivateFolderPath();

// True when the folder exists as a real directory (not a symbolic link)
// owned by this user.
bool IsPrivateFolder(const std::string& folder);

// Creates the folder (and missing parents) with mode 0700, then checks it as
// IsPrivateFolder does. Our own folder is narrowed to 0700 if it was wider.
// False: the folder must not be used.
bool PreparePrivateFolder(const std::string& folder);

}  // namespace tovrik::config

#endif
