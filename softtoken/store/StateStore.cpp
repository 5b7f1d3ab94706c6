#include "StateStore.h"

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

// Test seam: a process that has this set dies between writing the new state
// and renaming it into place, as a crash or power loss would leave it.
constexpr const char* kCrashBeforeRenameVariable = "VEXOTOKEN_CRASH_BEFORE_RENAME";

bool makeFolders(const std::string& path) {
    std::string partial;
    std::size_t position = 0;
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        partial = path.substr(0, position);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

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
    if (!makeFolders(folder_)) {
        error = "cannot create the token folder " + folder_ + ": " + std::strerror(errno);
        return false;
    }
    const std::string lockPath = folder_ + "/state.lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        error = "cannot open " + lockPath + ": " + std::strerror(errno);
        return false;
    }
    FileLock lock(lockFd_, LOCK_EX);
    struct stat info {};
    if (::stat(statePath().c_str(), &info) != 0) {
        // First use: the default readers and card.
        if (!writeFile(makeDefaultState())) {
            error = "cannot write " + statePath() + ": " + std::strerror(errno);
            return false;
        }
    }
    return readFile(error);
}

bool StateStore::readFile(std::string& error) {
    const int fd = ::open(statePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + statePath() + ": " + std::strerror(errno);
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
    if (!ok || !decodeState(text, fresh)) {
        error = "the token state " + statePath() + " cannot be read";
        return false;
    }
    state_ = std::move(fresh);
    stamp_ = {info.st_dev, info.st_ino, info.st_size,
              (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
    return true;
}

void StateStore::refresh() {
    struct stat info {};
    if (::stat(statePath().c_str(), &info) != 0) return;
    const Stamp now{info.st_dev, info.st_ino, info.st_size,
                    (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
    if (now == stamp_) return;
    std::string ignored;
    readFile(ignored); // an unreadable file keeps the last good picture
}

bool StateStore::writeFile(const State& state) {
    const std::string temporary = folder_ + "/state.tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, encodeState(state)) && ::fsync(fd) == 0;
    struct stat info {};
    ok = ok && ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (std::getenv(kCrashBeforeRenameVariable)) ::_exit(86);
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

CK_RV StateStore::modify(const Change& change) {
    if (lockFd_ < 0) return CKR_GENERAL_ERROR;
    FileLock lock(lockFd_, LOCK_EX);
    refresh();
    bool changed = false;
    const CK_RV rv = change(state_, changed);
    if (!changed) return rv;
    if (!writeFile(state_)) {
        std::string ignored;
        invalidate();
        readFile(ignored);
        return CKR_GENERAL_ERROR;
    }
    return rv;
}

} // namespace softtoken
