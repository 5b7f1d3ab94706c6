#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tovrik::files {

namespace {

// An open descriptor of a regular file, closed with the object.
class RegularFile {
public:
    RegularFile(const std::string& name, std::size_t limit)
    {
        if (name.empty())
            return;
        // A FIFO or a device is refused by its kind before it is opened, so
        // that opening cannot start anything on it; the check after opening
        // covers a name that changed in between.
        struct stat info {};
        if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return;
        // O_NONBLOCK: should the name have become a FIFO, open() returns at
        // once instead of waiting for a writer.
        fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            Close();
            return;
        }
        status = static_cast<std::size_t>(info.st_size) > limit ? RegularFileStatus::TooLarge
                                                                  : RegularFileStatus::Ok;
    }
    ~RegularFile() { Close(); }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    RegularFileStatus Status() const { return status; }

    // Reads to the end; a file that grew past limit since it was measured
    // is refused as well.
    RegularFileStatus ReadAll(std::size_t limit, std::vector<std::uint8_t>& content)
    {
        content.clear();
        std::uint8_t buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                content.clear();
                return RegularFileStatus::CannotOpen;
            }
            if (got == 0)
                return RegularFileStatus::Ok;
            if (content.size() + static_cast<std::size_t>(got) > limit) {
                content.clear();
                return RegularFileStatus::TooLarge;
            }
            content.insert(content.end(), buffer, buffer + got);
        }
    }

private:
    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int fd = -1;
    RegularFileStatus status = RegularFileStatus::CannotOpen;
};

}  // namespace

RegularFileStatus CheckRegularFile(const std::string& path, std::size_t limit)
{
    return RegularFile(path, limit).Status();
}

RegularFileStatus ReadRegularFile(const std::string& path, std::size_t limit,
                                  std::vector<std::uint8_t>& content)
{
    content.clear();
    RegularFile file(path, limit);
    if (file.Status() != RegularFileStatus::Ok)
        return file.Status();
    return file.ReadAll(limit, content);
}

}  // namespace tovrik::files
