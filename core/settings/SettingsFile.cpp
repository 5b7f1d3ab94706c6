// SettingsFile.cpp - the settings file's bytes on disk.
#include "SettingsFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrik::settings {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() { if (fd >= 0) close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }
    int release() { const int kept = fd; fd = -1; return kept; }

private:
    int fd;
};

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// True when nothing, or a regular file (not a link), is at the path.
bool FreeForRegularFile(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The lines as the toolkit's parser sees them: it ends a line at "\r\n",
// "\n" or a lone "\r", so a carriage return inside a value starts a line of
// its own there.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r') {
            line += c;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        lines.push_back(std::move(line));
        line.clear();
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

}  // namespace

bool IsWellFormedSettingsText(const std::string& contents)
{
    std::set<std::string> keys;   // the toolkit compares keys without regard to case
    for (const std::string& line : SplitLines(contents)) {
        const std::string text = Trimmed(line);
        if (text.empty() || text[0] == ';' || text[0] == '#')
            continue;
        const size_t equals = text.find('=');
        if (equals == std::string::npos || text[0] == '[')
            return false;
        std::string key = Trimmed(text.substr(0, equals));
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (key.empty() || !keys.insert(key).second)
            return false;
    }
    return true;
}

FileState ReadSettingsFile(const std::string& path, std::string& contents)
{
    contents.clear();
    // Non-blocking, so that a FIFO at the path cannot hold us before fstat
    // tells what it is.
    Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        // ELOOP (a link), ENXIO (a socket), EACCES...
        return errno == ENOENT ? FileState::Missing : FileState::Unusable;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return FileState::Unusable;
    if ((info.st_mode & 07777) != 0600)
        fchmod(fd.get(), 0600);   // the file holds default PINs: never wider than the user

    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FileState::Unusable;
        if (n == 0)
            return FileState::Read;
        contents.append(buffer, static_cast<size_t>(n));
    }
}

bool ReplaceSettingsFile(const std::string& path, const std::string& contents)
{
    if (!FreeForRegularFile(path))
        return false;
    std::string temporary = path + ".XXXXXX";
    Descriptor fd(mkostemp(temporary.data(), O_CLOEXEC));   // mode 0600
    if (fd.get() < 0)
        return false;
    bool written = WriteAll(fd.get(), contents) && fsync(fd.get()) == 0;
    written = close(fd.release()) == 0 && written;
    // Checked again: rename would replace whatever has appeared meanwhile.
    if (written && FreeForRegularFile(path) && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    unlink(temporary.c_str());
    return false;
}

}  // namespace tovrik::settings
