#include "StateStore.h"

#include "Journal.h"
#include "StateCodec.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace softtoken {

namespace {

constexpr char kStateName[] = "state", kTemporaryName[] = "state.tmp", kLockName[] = "state.lock";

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

// Holds the cross-process lock for one scope. The lock is asked for without
// blocking, again and again with short pauses between, so that the wait can
// be given up: blocked in flock(), a thread could not leave while another
// process (a stopped one) holds the lock for good. A wait given up, or any
// other failure, leaves the lock not held, and the caller changes nothing.
class FileLock {
public:
    FileLock(int fd, StateStore::LockWaitOver waitOver) : fd_(fd) {
        const auto start = std::chrono::steady_clock::now();
        auto pause = kFirstPause;
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return;
            if (waitOver != nullptr && waitOver()) {
                errno = ECANCELED;
                return;
            }
            std::this_thread::sleep_for(pause);
            const bool longWait = std::chrono::steady_clock::now() - start > kBusyFolder;
            pause = std::min(pause * 2, longWait ? kLongestPause : kBusyPause);
        }
    }
    ~FileLock() {
        if (held_) ::flock(fd_, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return held_; }

private:
    // A change holds the lock for a few milliseconds (a write, two syncs and
    // a rename), and processes that keep changing the token take it again
    // within microseconds of letting it go. So the pauses stay far below a
    // change for as long as such a busy folder keeps a waiter (the token's
    // bench shows the longest wait for one change), and grow longer only
    // for a lock held for longer than that.
    static constexpr std::chrono::microseconds kFirstPause{100}, kBusyPause{250}, kLongestPause{5000};
    static constexpr std::chrono::seconds kBusyFolder{1};
    int fd_;
    bool held_ = false;
};

std::string reasonNotWritten(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "the disk that holds the folder is full";
    case EACCES:
    case EPERM:
        return "no permission to write in the folder";
    case EROFS:
        return "the folder is on a read-only file system";
    default:
        return std::strerror(error);
    }
}

} // namespace

std::string StateStore::defaultFolder() {
    if (const char* folder = std::getenv("VEXOTOKEN_DIR"); folder && *folder) return folder;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/vexotoken";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/vexotoken";
}

StateStore::StateStore(std::string folder, LockWaitOver lockWaitOver)
    : path_(std::move(folder)), lockWaitOver_(lockWaitOver) {
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    // A relative folder is the one it names now: the host changing its
    // working directory later does not make the path name another folder.
    std::error_code failed;
    if (!path_.empty() && path_.front() != '/') path_ = std::filesystem::absolute(path_, failed).string();
}

StateStore::~StateStore() {
    // Closing never lets go of a lock another process holds: a forked child
    // shares only the open file it inherited, which its parent still holds.
    if (lockFd_ >= 0) ::close(lockFd_);
}

StateStore::Stamp StateStore::stampOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

bool StateStore::open(std::string& error) {
    folder_ = HeldFolder::open(path_, error);
    if (!folder_) return false;
    lockFd_ = folder_->openFile(kLockName, O_RDWR | O_CREAT, 0600, error);
    if (lockFd_ < 0) {
        error = "cannot use the lock file: " + error;
        return false;
    }
    const FileLock lock(lockFd_, lockWaitOver_);
    if (!lock.held()) {
        error = "cannot lock " + folder_->pathOf(kLockName) + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    const bool stateThere = folder_->statFile(kStateName, info) || errno != ENOENT;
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
    struct stat lockInfo {};
    if (::fstat(lockFd_, &lockInfo) == 0 && lockInfo.st_size > 0) return true;
    // Folders of earlier builds carry no mark; their module opened the journal
    // only after the state was in place.
    return Journal::exists(*folder_);
}

void StateStore::markHeldToken() {
    struct stat info {};
    if (::fstat(lockFd_, &info) != 0 || info.st_size > 0) return;
    if (::pwrite(lockFd_, kHeldTokenMark, sizeof kHeldTokenMark - 1, 0) == ssize_t(sizeof kHeldTokenMark - 1))
        ::fsync(lockFd_);
}

bool StateStore::readFile(std::string& error) {
    std::string openError;
    const int fd = folder_->openFile(kStateName, O_RDONLY, 0, openError);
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
    stamp_ = stampOf(info);
    return true;
}

bool StateStore::refresh() {
    // Another folder at the path (or none) was never checked, and the one
    // held is no longer the token the path names: neither is used.
    if (!folder_->checkStillAtPath()) {
        problem_ = "the token folder " + path_ +
                   " is no longer the folder this program opened (it was moved, replaced or removed since); "
                   "nothing in it is used";
        stamp_ = {};
        return false;
    }
    struct stat info {};
    if (folder_->statFile(kStateName, info) && stampOf(info) == stamp_ && problem_.empty()) return true;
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

bool StateStore::writeTemporary(const std::string& text, struct stat& written) {
    const int folder = folder_->fd();
    // What stands at the temporary name is a leftover of a cut write or was put
    // there by someone else: it goes (unlink does not follow links), and ours
    // is created anew. Only writers holding the lock use the name.
    if (::unlinkat(folder, kTemporaryName, 0) != 0 && errno != ENOENT) return false;
    const int fd = ::openat(folder, kTemporaryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0 && ::fstat(fd, &written) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok) {
        ::unlinkat(folder, kTemporaryName, 0);
        errno = error;
    }
    return ok;
}

bool StateStore::writeFile(const State& state) {
    const std::string text = encodeState(state);
    // Never put a file on disk that this library could not read back.
    State check;
    if (!decodeState(text, check)) {
        errno = EINVAL;
        return false;
    }
    struct stat info {};
    if (!writeTemporary(text, info)) return false;
    const int folder = folder_->fd();
    if (::renameat(folder, kTemporaryName, folder, kStateName) != 0) {
        ::unlinkat(folder, kTemporaryName, 0);
        return false;
    }
    // Make the rename itself durable.
    ::fsync(folder);
    stamp_ = stampOf(info);
    return true;
}

std::string StateStore::writeProblem() {
    if (lockFd_ < 0) return "the folder is not open";
    const FileLock lock(lockFd_, lockWaitOver_);
    if (!lock.held()) return std::string("the folder's lock cannot be taken: ") + std::strerror(errno);
    struct stat info {};
    // unlink() cannot clear a directory from the temporary name: every write stops there.
    if (folder_->statFile(kTemporaryName, info) && S_ISDIR(info.st_mode))
        return folder_->pathOf(kTemporaryName) + " is a directory, not a file; remove it";
    if (!writeTemporary(encodeState(state_), info)) return reasonNotWritten(errno);
    ::unlinkat(folder_->fd(), kTemporaryName, 0);
    return "";
}

CK_RV StateStore::modify(const Change& change) { return modifyInSteps({change}); }

CK_RV StateStore::modifyInSteps(std::initializer_list<Change> steps) {
    if (lockFd_ < 0) return CKR_GENERAL_ERROR;
    const FileLock lock(lockFd_, lockWaitOver_);
    if (!lock.held()) return CKR_DEVICE_ERROR;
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
