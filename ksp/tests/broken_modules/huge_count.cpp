// A PKCS #11 module in front of another (KSP_WRAPPED_MODULE) that passes
// every call on, except that while KSP_HUGE_COUNT is set a C_FindObjects
// without a handle array answers a count no array can hold.
#include "FrontModule.h"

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
    return HandOutWrappedList(list, wrapped, &CK_FUNCTION_LIST::C_FindObjects, HugeCountFindObjects, findObjects);
}
