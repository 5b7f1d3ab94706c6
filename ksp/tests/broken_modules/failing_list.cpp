// A library whose C_GetFunctionList refuses to hand out a list. It has the
// entry's real type, as a caller that checks the types of its indirect
// calls (the sanitizer build) expects of every module.
#include "tvl_pkcs11.h"

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (list != nullptr)
        *list = nullptr;
    return CKR_GENERAL_ERROR;
}
