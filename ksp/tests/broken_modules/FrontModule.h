// What the modules in front of the token share: the list of the module that
// KSP_WRAPPED_MODULE names, copied whole, with one entry of the copy put in
// the front module's hands; every other call goes on to that module.
#ifndef KSP_FRONT_MODULE_H
#define KSP_FRONT_MODULE_H

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "tvl_pkcs11.h"

// Answers C_GetFunctionList with `copy`: the wrapped module's entries, the
// standard ones and then the vendor's, except `entry`, which is
// `replacement`; `original` receives the wrapped module's own entry.
template <class Entry>
CK_RV HandOutWrappedList(CK_FUNCTION_LIST_PTR_PTR list, CK_TVL_FUNCTION_LIST &copy, Entry CK_FUNCTION_LIST::*entry,
                         Entry replacement, Entry &original) {
    const char *path = std::getenv("KSP_WRAPPED_MODULE");
    void *module = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    auto get = module != nullptr ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST_PTR inner = nullptr;
    if (list == nullptr || get == nullptr || get(&inner) != CKR_OK)
        return CKR_GENERAL_ERROR;
    std::memcpy(&copy, inner, sizeof copy);
    original = copy.standard.*entry;
    copy.standard.*entry = replacement;
    *list = &copy.standard;
    return CKR_OK;
}

#endif
