/*
 * Finds the running program's folder through /proc and builds the default path of the PKCS#11
 * library from it, unless the environment names another module.
 */
#include "ModulePath.h"

#include <cstdlib>
#include <limits.h>
#include <unistd.h>

std::string ProgramFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
    // counts as a failure.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path)
        return {};
    const std::string program(path, static_cast<size_t>(length));
    const std::string::size_type slash = program.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : program.substr(0, slash);
}

std::string DefaultModulePath()
{
    if (const char* module = std::getenv("TOVRIK_PKCS11_MODULE"); module != nullptr && *module)
        return module;
    std::string folder = ProgramFolder();
    if (folder.empty())
        return {};  // no guessing: a bare name would search the system paths
    if (folder.back() != '/')
        folder += '/';
    return folder + kPkcs11ModuleName;
}
