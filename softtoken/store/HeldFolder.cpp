/*
 * Opens the token folder once, checks it through the descriptor and then reaches its files
 * relative to that descriptor. The device and inode recorded at opening let checkStillAtPath tell
 * whether the path still names the same folder.
 */
#include "HeldFolder.h"

#include "PrivateFolder.h"
#include "SafeFile.h"

#include <fcntl.h>
#include <unistd.h>

namespace softtoken {

std::shared_ptr<HeldFolder> HeldFolder::open(const std::string& configured, std::string& error) {
    // Trailing slashes go because a link named with one would be followed despite O_NOFOLLOW or
    // lstat. A lone "/" stays.
    std::string path = configured;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    error = "the token folder " + path + " cannot be used: it must be a folder of this user's own, not a link to one";
    // Creates it and narrows its mode by path; what counts is what the
    // descriptor then holds, checked again below.
    if (!tovrik::config::PreparePrivateFolder(path)) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    // Any group or other permission bit refuses the folder: 0700 passes, 0750 leaves 050 and
    // fails.
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        ::close(fd);
        return nullptr;
    }
    error.clear();
    return std::shared_ptr<HeldFolder>(new HeldFolder(std::move(path), fd, info.st_dev, info.st_ino));
}

HeldFolder::HeldFolder(std::string path, int fd, dev_t device, ino_t inode)
    : path_(std::move(path)), fd_(fd), device_(device), inode_(inode) {}

HeldFolder::~HeldFolder() { ::close(fd_); }

bool HeldFolder::checkStillAtPath() {
    struct stat info {};
    // Both numbers are compared, since an inode number is unique only within one file system.
    atPath_ = ::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
    return atPath_;
}

int HeldFolder::openFile(const char* name, int flags, mode_t mode, std::string& error) const {
    return openRegularFileAt(fd_, name, pathOf(name), flags, mode, error);
}

bool HeldFolder::statFile(const char* name, struct stat& info) const {
    return ::fstatat(fd_, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace softtoken
