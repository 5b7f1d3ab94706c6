/*
 * Opens files relative to a folder descriptor and hands back only regular ones; the type is
 * checked on the opened descriptor, so a file swapped in afterwards under the same name makes no
 * difference.
 */
#include "SafeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace softtoken {

int openRegularFileAt(int folderFd, const char* name, const std::string& path, int flags, mode_t mode,
                      std::string& error) {
    // O_NONBLOCK only for the open itself: a FIFO would otherwise hold us in open().
    const int fd = ::openat(folderFd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        error = path + (errno == ELOOP ? std::string(" is a symbolic link") : ": " + std::string(std::strerror(errno)));
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // Set after close(), which may change errno itself.
        errno = EINVAL;
        error = path + " is not a regular file";
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace softtoken
