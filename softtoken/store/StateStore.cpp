#include "StateStore.h"

#include "PrivateFolder.h"
#include "SafeFile.h"
#include "StateCodec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace softtoken {

namespace {

// Written into the lock file once the folder's state exists; from then on a
// missing state is a loss to report, not a first use.
constexpr char kHeldTokenMark[] = "this folder holds a software token: a missing state is a loss\n";

bool writeAll(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= std::size_t(written);
    }
    return true;
}

// Holds the cross-process lock for one scope.
class FileLock {
public:
    FileLock(int fd, int mode) : fd_(fd) {
        while (::flock(fd_, mode) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

} // namespace

std::string StateStore::defaultFolder() {
    if (const char* folder = std::getenv("VEXOTOKEN_DIR"); folder && *folder) return folder;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/vexotoken";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/vexotoken";
}

StateStore::StateStore(std::string folder) : folder_(std::move(folder)) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

StateStore::~StateStore() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool StateStore::open(std::string& error) {
    if (!tovrik::config::PreparePrivateFolder(folder_)) {
        error = "the token folder " + folder_ +
                " cannot be used: it must be a folder of this user's own, not a link to one";
        return false;
    }
    lockFd_ = openRegularFile(folder_ + "/state.lock", O_RDWR | O_CREAT, 0600, error);
    if (lockFd_ < 0) {
        error = "cannot use the lock file: " + error;
        return false;
    }
    FileLock lock(lockFd_, LOCK_EX);
    struct stat info {};
    const bool stateThere = ::lstat(statePath().c_str(), &info) == 0 || errno != ENOENT;
    // A first use cut short (the process killed before its state landed)
    // leaves a folder that has never held a token: it starts afresh.
    if (!stateThere && !heldToken()) {
        if (!writeFile(makeDefaultState())) {
            error = "cannot write " + statePath() + ": " + std::strerror(errno);
            return false;
        }
    }
    markHeldToken(); // only now that the state is in place (or was before)
    if (!readFile(error)) return false;
    problem_.clear();
    // A state from an earlier build gets its check now; a folder that cannot
    // be written is still read.
    if (readVersion_ < kStateVersion) writeFile(state_);
    return true;
}

bool StateStore::heldToken() const {
    struct stat lockInfo {}, journalInfo {};
    if (::fstat(lockFd_, &lockInfo) == 0 && lockInfo.st_size > 0) return true;
    // Folders of earlier builds carry no mark; their module opened the journal
    // only after the state was in place.
    return ::lstat((folder_ + "/journal").c_str(), &journalInfo) == 0;
}

void StateStore::markHeldToken() {
    struct stat info {};
    if (::fstat(lockFd_, &info) != 0 || info.st_size > 0) return;
    if (::pwrite(lockFd_, kHeldTokenMark, sizeof kHeldTokenMark - 1, 0) == ssize_t(sizeof kHeldTokenMark - 1))
        ::fsync(lockFd_);
}

bool StateStore::readFile(std::string& error) {
    std::string openError;
    const int fd = openRegularFile(statePath(), O_RDONLY, 0, openError);
    if (fd < 0) {
        error = errno == ENOENT ? "the token state " + statePath() +
                                      " is missing from a folder that held a token; restore it or remove the folder"
                                : "the token state cannot be read: " + openError;
        return false;
    }
    struct stat info {};
    std::string text;
    bool ok = ::fstat(fd, &info) == 0;
    if (ok) {
        text.resize(std::size_t(info.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += std::size_t(got);
        }
        ok = done == text.size();
    }
    ::close(fd);
    // The file is only ever replaced whole, so the descriptor we read from
    // holds one complete version even while another process renames a newer one.
    State fresh;
    std::string why = "it cannot be read to its end";
    int version = 0;
    if (!ok || !decodeState(text, fresh, &why, &version)) {
        error = "the token state " + statePath() + " is damaged (" + why + "); it is left as it is";
        return false;
    }
    state_ = std::move(fresh);
    readVersion_ = version;
    ++revision_;
    stamp_ = {info.st_dev, info.st_ino, info.st_size,
              (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
    return true;
}

bool StateStore::refresh() {
    struct stat info {};
    if (::lstat(statePath().c_str(), &info) == 0) {
        const Stamp now{info.st_dev, info.st_ino, info.st_size,
                        (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
        if (now == stamp_ && problem_.empty()) return true;
    }
    // Changed, gone or damaged: read again. A state that cannot be read keeps
    // the last good picture for reading, and blocks every change.
    std::string error;
    if (readFile(error)) {
        problem_.clear();
        return true;
    }
    problem_ = error;
    stamp_ = {};
    return false;
}

bool StateStore::writeFile(const State& state) {
    const std::string text = encodeState(state);
    // Never put a file on disk that this library could not read back.
    State check;
    if (!decodeState(text, check)) {
        errno = EINVAL;
        return false;
    }
    const std::string temporary = folder_ + "/state.tmp";
    // What stands at the temporary name is a leftover of a cut write or was put
    // there by someone else: it goes (unlink does not follow links), and ours
    // is created anew.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return false;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    struct stat info {};
    ok = ok && ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), statePath().c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable.
    if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    stamp_ = {info.st_dev, info.st_ino, info.st_size,
              (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
    return true;
}

CK_RV StateStore::modify(const Change& change) { return modifyInSteps({change}); }

CK_RV StateStore::modifyInSteps(std::initializer_list<Change> steps) {
    if (lockFd_ < 0) return CKR_GENERAL_ERROR;
    FileLock lock(lockFd_, LOCK_EX);
    if (!refresh()) return CKR_DEVICE_ERROR;
    for (const Change& step : steps) {
        bool changed = false;
        const CK_RV rv = step(state_, changed);
        if (changed) ++revision_;
        if (changed && !writeFile(state_)) {
            invalidate();
            refresh();
            return CKR_DEVICE_ERROR;
        }
        if (rv != CKR_OK) return rv;
    }
    return CKR_OK;
}

} // namespace softtoken
