// A PKCS #11 module in front of another (KSP_WRAPPED_MODULE) that passes
// every call on, except that while KSP_HUGE_COUNT is set a C_FindObjects
// without a handle array answers a count no array can hold.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "tvl_pkcs11.h"

namespace {
CK_TVL_FUNCTION_LIST wrapped;
CK_C_FindObjects findObjects = nullptr;

CK_RV HugeCountFindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR handles, CK_ULONG max,
                           CK_ULONG_PTR count) {
    const CK_RV rv = findObjects(session, handles, max, count);
    if (rv == CKR_OK && handles == nullptr && std::getenv("KSP_HUGE_COUNT") != nullptr)
        *count = CK_ULONG{1} << 61;
    return rv;
}
} // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    const char *path = std::getenv("KSP_WRAPPED_MODULE");
    void *module = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    auto get = module != nullptr ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST_PTR inner = nullptr;
    if (list == nullptr || get == nullptr || get(&inner) != CKR_OK)
        return CKR_GENERAL_ERROR;
    std::memcpy(&wrapped, inner, sizeof wrapped); // the standard entries, then the vendor's
    findObjects = wrapped.standard.C_FindObjects;
    wrapped.standard.C_FindObjects = HugeCountFindObjects;
    *list = &wrapped.standard;
    return CKR_OK;
}
