// Opening the files of the state folder: never through a symbolic link,
// never anything but a regular file, and never blocking on a FIFO planted
// in a file's place.
#pragma once

#include <string>
#include <sys/types.h>

namespace softtoken {

// openat(2) of `name` in the folder `folderFd`, with O_NOFOLLOW and O_CLOEXEC
// added, then a check that the result is a regular file. -1 with `error` set
// (naming `shownPath`) otherwise.
int openRegularFileAt(int folderFd, const char* name, const std::string& shownPath, int flags, mode_t mode,
                      std::string& error);

} // namespace softtoken
