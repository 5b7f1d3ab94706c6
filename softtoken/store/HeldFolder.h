// The token folder, opened and checked once (a directory of this user's own,
// private to the user, not reached through a link) and then held as a
// descriptor. Every file in it is reached relative to that descriptor, so a
// folder renamed, swapped or removed afterwards is never followed: at most the
// folder that was checked is used. Whether the configured path still names
// that folder is asked at every refresh of the state; while it does not, the
// state and the journal leave both folders alone.
#pragma once

#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace softtoken {

class HeldFolder {
public:
    // Creates what is missing of `path` (0700), then opens and checks the
    // folder. Null, with the reason in `error`, when it must not be used.
    static std::shared_ptr<HeldFolder> open(const std::string& path, std::string& error);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // The path of a file in the folder, for messages.
    std::string pathOf(const char* name) const { return path_ + "/" + name; }

    // True when the configured path still names the held folder (one lstat).
    // The answer is kept for stillAtPath().
    bool checkStillAtPath();
    bool stillAtPath() const { return atPath_; }

    // A regular file of the folder (see openRegularFileAt); -1 with `error`.
    int openFile(const char* name, int flags, mode_t mode, std::string& error) const;
    // fstatat without following a link; false with errno when there is nothing.
    bool statFile(const char* name, struct stat& info) const;

private:
    HeldFolder(std::string path, int fd, dev_t device, ino_t inode);

    std::string path_;
    int fd_;
    dev_t device_;
    ino_t inode_;
    bool atPath_ = true;
};

} // namespace softtoken
