#include "Journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace softtoken {

namespace {
constexpr std::size_t kLinesBetweenChecks = 256;
constexpr char kName[] = "journal", kRotatedName[] = "journal.1";
constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_APPEND;
// Written by the writer that rotated, into the part it opened next. Two
// writers that rotate at once both mark their new part, so a part dropped by
// the second is still told.
constexpr std::string_view kFollowsMark = "ROTATED\tthis part follows an older one\n";

long threadId() { return long(::syscall(SYS_gettid)); }

// One write per line: O_APPEND keeps lines of several processes whole.
void writeLine(int fd, std::string_view line) {
    [[maybe_unused]] const ssize_t ignored = ::write(fd, line.data(), line.size());
}

// Takes the marks out of a part's text; answers whether it had one.
bool takeOutMarks(std::string& part) {
    bool marked = false;
    for (std::size_t at = 0; (at = part.find(kFollowsMark, at)) != std::string::npos;) {
        if (at > 0 && part[at - 1] != '\n') {
            at += kFollowsMark.size();
            continue;
        }
        part.erase(at, kFollowsMark.size());
        marked = true;
    }
    return marked;
}
} // namespace

Journal::Journal(std::shared_ptr<const HeldFolder> folder) : folder_(std::move(folder)) {
    fd_ = folder_->openFile(kName, kAppendFlags, 0600, error_);
}

Journal::~Journal() {
    if (fd_ >= 0) ::close(fd_);
}

void Journal::reopenIfRotated() {
    struct stat open {}, onDisk {};
    const bool haveOpen = fd_ >= 0 && ::fstat(fd_, &open) == 0;
    const bool haveDisk = folder_->statFile(kName, onDisk);
    bool rotated = false;
    if (haveOpen && haveDisk && open.st_ino == onDisk.st_ino) {
        if (open.st_size < off_t(kPartSize)) return;
        rotated = ::renameat(folder_->fd(), kName, folder_->fd(), kRotatedName) == 0;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = folder_->openFile(kName, kAppendFlags, 0600, error_);
    if (rotated && fd_ >= 0) writeLine(fd_, kFollowsMark);
}

void Journal::append(const std::string& line) {
    // A folder moved or replaced since it was opened gets nothing, and
    // neither does whatever now stands at its path.
    if (!folder_->stillAtPath()) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (fd_ < 0 || ++linesSinceCheck_ >= kLinesBetweenChecks) {
        linesSinceCheck_ = 0;
        reopenIfRotated();
    }
    if (fd_ >= 0) writeLine(fd_, line);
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

bool Journal::read(const HeldFolder& folder, std::string& text, bool& complete, std::string& error) {
    text.clear();
    complete = true;
    bool oldest = true;
    for (const char* name : {kRotatedName, kName}) {
        struct stat info {};
        if (!folder.statFile(name, info) && errno == ENOENT) continue;
        const int fd = folder.openFile(name, O_RDONLY, 0, error);
        if (fd < 0) return false;
        std::string part;
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) part.append(buffer, std::size_t(got));
        ::close(fd);
        // The oldest part there follows one that is gone.
        if (takeOutMarks(part) && oldest) complete = false;
        oldest = false;
        text += part;
    }
    return true;
}

bool Journal::exists(const HeldFolder& folder) {
    struct stat info {};
    return folder.statFile(kName, info);
}

bool Journal::clear(const HeldFolder& folder, std::string& error) {
    if (::unlinkat(folder.fd(), kRotatedName, 0) != 0 && errno != ENOENT) {
        error = folder.pathOf(kRotatedName) + ": " + std::strerror(errno);
        return false;
    }
    const int fd = folder.openFile(kName, O_WRONLY | O_CREAT | O_TRUNC, 0600, error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace softtoken
