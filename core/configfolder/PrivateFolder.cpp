// PrivateFolder.cpp - where the suite's private files may live.
#include "PrivateFolder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrik::config {

namespace {

// An unset and an empty HOME are treated alike: the account entry of the effective user decides.
// An empty result means that neither gave a folder.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

// "dir/" would make lstat follow a link named dir.
std::string WithoutTrailingSlashes(std::string path)
{
    // The size test keeps "/" itself from becoming an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// mkdir -p with mode 0700 for every component that is missing.
void CreateMissing(const std::string& path)
{
    // The search starts at 1 to skip the leading slash: "/a/b/c" gives "/a", "/a/b" and, when no
    // slash is left, the whole path.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        // EEXIST also covers a file or link of that name; the caller's later check of the finished
        // path decides whether it will do.
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        if (slash == std::string::npos)
            return;
    }
}

// lstat of a path already stripped of trailing slashes.
bool IsOwnRealDirectory(const std::string& path, struct stat& info)
{
    if (path.empty() || lstat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

}  // namespace

std::string PrivateFolderPath()
{
    if (const char* dir = std::getenv("TOVRIK_CONFIG_DIR"); dir && *dir)
        return dir;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const std::string home = HomeFolder(); !home.empty())
        base = home + "/.config";
    else
        return {};
    return base + "/tovrik";
}

bool IsPrivateFolder(const std::string& folder)
{
    struct stat info {};
    return IsOwnRealDirectory(WithoutTrailingSlashes(folder), info);
}

bool PreparePrivateFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    const std::string path = WithoutTrailingSlashes(folder);
    CreateMissing(path);

    struct stat info {};
    // This runs after the creation on purpose: the state of the folder counts, not the success of
    // each mkdir.
    if (!IsOwnRealDirectory(path, info))
        return false;
    // Only group and other bits matter: 0755 & 077 is 055, so the mode is narrowed, while 0700
    // gives 0 and is left alone.
    if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

}  // namespace tovrik::config
