#include "TraceLog.h"

#include "PrivateFolder.h"

#include <boost/format.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TraceLog traceLog;

namespace {

#ifdef TOVRIK_TRACE_ENABLED
constexpr bool kTraceBuilt = true;
#else
constexpr bool kTraceBuilt = false;
#endif

constexpr const char* kFileName = "tovriktestlog.txt";

void WriteAll(int fd, const std::string& data)
{
    const char* next = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

TraceLog::TraceLog() : enabled(kTraceBuilt) {}

std::string TraceLog::FilePath()
{
    const std::string folder = tovrik::config::PrivateFolderPath();
    return folder.empty() ? std::string() : folder + "/" + kFileName;
}

void TraceLog::WriteEntry(const char* text, const char* value, bool newLine)
{
    if (!enabled)
        return;
    std::string line = text != nullptr ? text : "";
    line += '\t';
    line += value != nullptr ? value : "";
    if (newLine)
        line += '\n';
    AppendLine(line);
}

void TraceLog::Write(const char* text, bool newLine)
{
    WriteEntry(text, " ", newLine);
}

void TraceLog::WriteString(const char* text, const wxString& value, bool newLine)
{
    if (!enabled)
        return;
    WriteEntry(text, value.utf8_str().data(), newLine);
}

void TraceLog::WriteNumber(const char* text, int value, const char* format, bool newLine)
{
    if (!enabled)
        return;
    std::string formatted;
    try {
        formatted = (boost::format(format != nullptr ? format : "%d") % value).str();
    } catch (const boost::io::format_error&) {
        // A diagnostic line is not worth an exception in the caller.
        formatted = std::to_string(value);
    }
    WriteEntry(text, formatted.c_str(), newLine);
}

void TraceLog::AppendLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(writeLock);

    // The trace never creates the folder; it only writes into one that the
    // settings store (or the user) made private.
    const std::string folder = tovrik::config::PrivateFolderPath();
    if (!tovrik::config::IsPrivateFolder(folder))
        return;
    const std::string path = folder + "/" + kFileName;

    // Each line opens and closes the file, so a crash loses at most the line
    // being written. O_NONBLOCK keeps a FIFO planted under the name from
    // blocking the caller; the regular-file check below then skips it.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid())
        WriteAll(fd, line);
    ::close(fd);
}
