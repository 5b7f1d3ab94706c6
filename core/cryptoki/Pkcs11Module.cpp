/*
 * Loads a PKCS#11 library with dlopen and hands out its C_GetFunctionList. Load comes first and
 * drops any handle held before; without a handle, or when the symbol belongs to another library,
 * GetFunctionList answers nullptr.
 */
#include "Pkcs11Module.h"

#include <dlfcn.h>
#include <link.h>

namespace pkcs11 {

namespace {

// True when symbol lies in the module that handle names. A lookup through a
// handle also searches the libraries the module itself depends on.
bool IsDefinedByModule(void* handle, void* symbol)
{
    link_map* module = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &module) != 0)
        return false;
    Dl_info info;
    link_map* owner = nullptr;
    if (dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0)
        return false;
    return owner == module;
}

}  // namespace

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool Module::Load(const std::string& absolutePath)
{
    Unload();
    if (!IsAbsolutePath(absolutePath))
        return false;
    // RTLD_NOW makes unresolved functions fail here instead of at a later call, and RTLD_LOCAL
    // keeps the module's symbols from serving other libraries.
    handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle != nullptr;
}

void Module::Unload()
{
    // A kept module stays mapped, but the handle is forgotten all the same, so IsLoaded turns
    // false.
    if (handle != nullptr && !kept)
        dlclose(handle);
    handle = nullptr;
}

CK_C_GetFunctionList Module::GetFunctionList() const
{
    if (handle == nullptr)
        return nullptr;
    void* symbol = dlsym(handle, "C_GetFunctionList");
    if (symbol == nullptr || !IsDefinedByModule(handle, symbol))
        return nullptr;
    return reinterpret_cast<CK_C_GetFunctionList>(symbol);
}

std::string FolderOfAddress(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    const std::string file(info.dli_fname);
    const std::string::size_type slash = file.rfind('/');
    if (slash == std::string::npos)
        return {};
    // "/opt/x/lib.so" gives "/opt/x/".
    return file.substr(0, slash + 1);
}

}  // namespace pkcs11
