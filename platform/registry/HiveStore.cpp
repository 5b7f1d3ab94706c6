#include "HiveStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovrik::registry {

std::string RootDirectory()
{
    if (const char* dir = std::getenv("TOVRIK_REGISTRY_DIR"); dir && *dir) return dir;
    // XDG rules: a relative XDG_DATA_HOME is ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return std::string(data) + "/tovrik/registry";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : "/";
    }
    return std::string(home) + "/.local/share/tovrik/registry";
}

namespace detail {

namespace {

// Closes a descriptor on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { if (fd_ >= 0) ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { int fd = fd_; fd_ = -1; return fd; }
private:
    int fd_;
};

LSTATUS FromErrno(int error)
{
    return (error == EACCES || error == EPERM || error == EROFS) ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
}

std::string HiveFileName(Hive hive, View view)
{
    const std::string prefix = hive == Hive::LocalMachine ? "HKLM" : "HKCU";
    return prefix + (view == View::Wow64_32 ? "-32.reg" : "-64.reg");
}

// Creates the missing folders of `dir` one by one, private to the user.
LSTATUS EnsureDirectory(const std::string& dir)
{
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return FromErrno(errno);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return FromErrno(errno);
    return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// A hive (or the whole store) is read-only when its owner write bit is off.
// The mode is what counts, not access(): the superuser may write anything,
// but a store made read-only on purpose should still refuse changes, as a
// machine hive does for a user without administrator rights.
bool IsWritable(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return (st.st_mode & S_IWUSR) != 0;
}

// Reads a hive file. Only a regular file is read, and a link is never
// followed: the non-blocking open keeps a FIFO at the path from hanging us
// before fstat can tell what it is. A damaged or foreign file is reported as
// ERROR_BADDB and left as it is.
LSTATUS LoadFile(const std::string& path, HiveData& out)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            out = HiveData();
            return ERROR_SUCCESS;
        }
        return errno == ELOOP ? ERROR_BADDB : FromErrno(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return FromErrno(errno);
    if (!S_ISREG(st.st_mode)) return ERROR_BADDB;
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FromErrno(errno);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    auto parsed = HiveData::Parse(text);
    if (!parsed) return ERROR_BADDB;
    out = std::move(*parsed);
    return ERROR_SUCCESS;
}

LSTATUS WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FromErrno(errno);
        }
        done += static_cast<size_t>(n);
    }
    return ERROR_SUCCESS;
}

// The temporary files writers make beside a hive: the hive file's name, a
// dot and mkstemp's six letters and digits.
bool IsTemporaryName(const std::string& name)
{
    static const char* const hives[] = {"HKLM-32.reg.", "HKLM-64.reg.", "HKCU-32.reg.", "HKCU-64.reg."};
    constexpr size_t kSuffix = 6;
    for (const char* hive : hives) {
        const std::string prefix = hive;
        if (name.size() == prefix.size() + kSuffix && name.compare(0, prefix.size(), prefix) == 0)
            return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                               [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    }
    return false;
}

// What a writer killed between mkstemp and rename left behind. Called with
// the store's lock held: no writer is at work, so every temporary file is
// such a leftover. unlink neither follows a link nor removes a folder.
void RemoveLeftoverTemporaries(const std::string& root)
{
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(dir))
        if (IsTemporaryName(entry->d_name)) leftovers.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : leftovers) ::unlink((root + "/" + name).c_str());
}

// Makes the last rename in a folder durable.
void SyncFolder(const std::string& folder)
{
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// Writes the new contents beside the file, flushes them, renames over it and
// flushes the folder.
LSTATUS ReplaceFile(const std::string& root, const std::string& path, const std::string& text)
{
    std::string temp = path + ".XXXXXX";
    FileDescriptor fd(::mkstemp(temp.data()));
    if (fd.get() < 0) return FromErrno(errno);
    ::fchmod(fd.get(), 0600);
    LSTATUS status = WriteAll(fd.get(), text);
    if (status == ERROR_SUCCESS && ::fsync(fd.get()) != 0) status = FromErrno(errno);
    if (::close(fd.release()) != 0 && status == ERROR_SUCCESS) status = FromErrno(errno);
    if (status == ERROR_SUCCESS && ::rename(temp.c_str(), path.c_str()) != 0) status = FromErrno(errno);
    if (status != ERROR_SUCCESS) ::unlink(temp.c_str());
    else SyncFolder(root);
    return status;
}

}  // namespace

LSTATUS ReadHive(Hive hive, View view, const std::function<LSTATUS(const HiveData&)>& read)
{
    HiveData data;
    const LSTATUS status = LoadFile(RootDirectory() + "/" + HiveFileName(hive, view), data);
    if (status != ERROR_SUCCESS) return status;
    return read(data);
}

LSTATUS UpdateHive(Hive hive, View view, const std::function<LSTATUS(HiveData&, bool& changed)>& change)
{
    const std::string root = RootDirectory();
    LSTATUS status = EnsureDirectory(root);
    if (status != ERROR_SUCCESS) return status;

    FileDescriptor lock(::open((root + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return FromErrno(errno);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return FromErrno(errno);
    }

    RemoveLeftoverTemporaries(root);
    const std::string path = root + "/" + HiveFileName(hive, view);
    HiveData data;
    status = LoadFile(path, data);   // a damaged hive is never written over
    if (status != ERROR_SUCCESS) return status;
    if (!IsWritable(root) || !IsWritable(path)) return ERROR_ACCESS_DENIED;

    bool changed = false;
    status = change(data, changed);
    if (status != ERROR_SUCCESS || !changed) return status;
    return ReplaceFile(root, path, data.Serialize());
    // The lock goes with the descriptor.
}

}  // namespace detail
}  // namespace tovrik::registry
