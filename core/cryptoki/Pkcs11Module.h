// One way to load a PKCS#11 module, shared by the utility and the key
// storage provider, with the stricter of their rules: the module is named by
// an absolute path (a bare or relative name would make the dynamic loader
// search folders we do not control), and its C_GetFunctionList must be the
// module's own, not one found in a library the module happens to link.
// Free of wxWidgets so that the provider can carry it inside.
#ifndef TOVRIK_PKCS11_MODULE_H
#define TOVRIK_PKCS11_MODULE_H

#include <string>

#include "tvl_pkcs11.h"

namespace pkcs11 {

class Module {
public:
    Module() = default;
    ~Module() { Unload(); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // False when the path is not absolute or the module does not load.
    bool Load(const std::string& absolutePath);
    void Unload();
    // Leaves the module loaded for the life of the process (the provider
    // never unloads its library).
    void Keep() { kept = true; }
    bool IsLoaded() const { return handle != nullptr; }
    // The module's own C_GetFunctionList, or nullptr.
    CK_C_GetFunctionList GetFunctionList() const;

private:
    void* handle = nullptr;
    bool kept = false;
};

bool IsAbsolutePath(const std::string& path);

// The folder, with a trailing slash, of the file that holds this address
// (a program or a library); empty when it cannot be told.
std::string FolderOfAddress(const void* address);

}  // namespace pkcs11

#endif
