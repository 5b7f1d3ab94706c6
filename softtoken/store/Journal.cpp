#include "Journal.h"

#include "SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace softtoken {

namespace {
// The journal is always on, so it must not grow without bound in a
// long-running utility: past this size the current part becomes journal.1.
constexpr off_t kRotateSize = 4 * 1024 * 1024;
constexpr std::size_t kLinesBetweenChecks = 256;

long threadId() { return long(::syscall(SYS_gettid)); }
} // namespace

Journal::Journal(std::string folder) : folder_(std::move(folder)) {
    fd_ = openRegularFile(path(), O_WRONLY | O_CREAT | O_APPEND, 0600, error_);
}

Journal::~Journal() {
    if (fd_ >= 0) ::close(fd_);
}

void Journal::reopenIfRotated() {
    struct stat open {}, onDisk {};
    const bool haveOpen = fd_ >= 0 && ::fstat(fd_, &open) == 0;
    const bool haveDisk = ::stat(path().c_str(), &onDisk) == 0;
    if (haveOpen && haveDisk && open.st_ino == onDisk.st_ino) {
        if (open.st_size < kRotateSize) return;
        ::rename(path().c_str(), (path() + ".1").c_str());
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = openRegularFile(path(), O_WRONLY | O_CREAT | O_APPEND, 0600, error_);
}

void Journal::append(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (fd_ < 0 || ++linesSinceCheck_ >= kLinesBetweenChecks) {
        linesSinceCheck_ = 0;
        reopenIfRotated();
    }
    if (fd_ < 0) return;
    // One write per line: O_APPEND keeps lines of several processes whole.
    [[maybe_unused]] const ssize_t ignored = ::write(fd_, line.data(), line.size());
}

void Journal::record(const char* function, const std::string& target, unsigned long rv) {
    char text[256];
    std::snprintf(text, sizeof text, "%s\t%s\trv=0x%08lX\tpid=%ld\tthread=%ld\n", function,
                  target.empty() ? "-" : target.c_str(), rv, long(::getpid()), threadId());
    append(text);
}

void Journal::note(const std::string& text) {
    std::ostringstream line;
    line << text << "\tpid=" << ::getpid() << "\tthread=" << threadId() << '\n';
    append(line.str());
}

bool Journal::read(const std::string& folder, std::string& text, std::string& error) {
    text.clear();
    for (const char* name : {"/journal.1", "/journal"}) {
        struct stat info {};
        if (::lstat((folder + name).c_str(), &info) != 0 && errno == ENOENT) continue;
        const int fd = openRegularFile(folder + name, O_RDONLY, 0, error);
        if (fd < 0) return false;
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(got));
        ::close(fd);
    }
    return true;
}

bool Journal::clear(const std::string& folder, std::string& error) {
    if (::unlink((folder + "/journal.1").c_str()) != 0 && errno != ENOENT) {
        error = folder + "/journal.1: " + std::strerror(errno);
        return false;
    }
    const int fd = openRegularFile(folder + "/journal", O_WRONLY | O_CREAT | O_TRUNC, 0600, error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace softtoken
