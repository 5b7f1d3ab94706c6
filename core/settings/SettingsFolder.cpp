// SettingsFolder.cpp - the private per-user folder of the settings file.
//
// The file holds the default PINs offered at token initialization and the
// log paths handed to the middleware, so no other user may read it or swap
// it for one of theirs (the digest is unkeyed and anyone can recompute it).
#include "SettingsFolder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tovrik::settings {

namespace {

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

// mkdir -p with mode 0700 for every component that is missing.
void CreateMissing(const std::string& path)
{
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        if (slash == std::string::npos)
            return;
    }
}

}  // namespace

wxString DefaultSettingsFolder()
{
    if (const char* dir = std::getenv("TOVRIK_CONFIG_DIR"); dir && *dir)
        return wxString::FromUTF8(dir);
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const std::string home = HomeFolder(); !home.empty())
        base = home + "/.config";
    else
        return {};
    return wxString::FromUTF8(base + "/tovrik");
}

bool PreparePrivateFolder(const wxString& folder)
{
    if (folder.empty())
        return false;
    std::string path = folder.utf8_string();
    // "dir/" would make lstat follow a link named dir.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    CreateMissing(path);

    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return false;
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode))
        return false;
    if (info.st_uid != geteuid())
        return false;
    if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

}  // namespace tovrik::settings
