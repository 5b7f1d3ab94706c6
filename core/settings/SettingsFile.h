// SettingsFile.h - reading and replacing the settings file on disk.
//
// Only a regular file is ever read or replaced, and a link at the path is
// never followed, so nothing else can stand in for the file. A new file is
// written beside the old one with mode 0600 and renamed over it, so a crash
// leaves either the old settings or the new ones, never a mix.
#ifndef TOVRIK_SETTINGS_FILE_H
#define TOVRIK_SETTINGS_FILE_H

#include <string>

namespace tovrik::settings {

enum class FileState {
    Missing,    // nothing at the path
    Read,       // a regular file, read whole and narrowed to mode 0600
    Unusable,   // a link, FIFO, folder..., or a file that cannot be read: left untouched
};

FileState ReadSettingsFile(const std::string& path, std::string& contents);

// True when every line is blank, a comment (';' or '#') or one key=value
// entry with a key of its own. The settings file never holds anything else;
// a file with other lines is damaged, and is never handed to the toolkit's
// parser, which would report each such line to the user itself.
bool IsWellFormedSettingsText(const std::string& contents);

// Writes `contents` with mode 0600 in place of the file at `path`. False
// (and nothing left behind) when that fails or when something other than a
// regular file has appeared at the path.
bool ReplaceSettingsFile(const std::string& path, const std::string& contents);

}  // namespace tovrik::settings

#endif
