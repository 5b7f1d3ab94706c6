#include "Journal.h"

#include <cstdio>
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
    fd_ = ::open(path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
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
    fd_ = ::open(path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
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

std::string Journal::read(const std::string& folder) {
    std::ostringstream all;
    for (const char* name : {"/journal.1", "/journal"}) {
        std::ifstream part(folder + name, std::ios::binary);
        if (part) all << part.rdbuf();
    }
    return all.str();
}

bool Journal::clear(const std::string& folder) {
    ::unlink((folder + "/journal.1").c_str());
    const int fd = ::open((folder + "/journal").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace softtoken
