// A PKCS#11 module whose C_GetFunctionList reports success but hands out no
// list.
#include "tvl_pkcs11.h"

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR list)
{
    (void)list;
    return CKR_OK;
}
