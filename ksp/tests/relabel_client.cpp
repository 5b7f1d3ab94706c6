// Another client of the token, a program of its own that makes no login,
// as any program of the machine may be: it gives the public key objects of
// one identifier another label, which PKCS#11 lets any session do to public
// objects (pkcs11-tool changes only identifiers).
//
//   ksp_relabel_client MODULE SLOT ID_HEX LABEL
//
// Exit code 0 when at least one object was relabelled.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "tvl_pkcs11.h"

namespace {

int Fail(const char *what, CK_RV rv = CKR_OK) {
    std::fprintf(stderr, "ksp_relabel_client: %s (0x%lx)\n", what, rv);
    return 1;
}

bool FromHex(const std::string &hex, std::vector<CK_BYTE> &out) {
    if (hex.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char *end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2)
            return false;
        out.push_back(static_cast<CK_BYTE>(value));
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5)
        return Fail("usage: ksp_relabel_client MODULE SLOT ID_HEX LABEL");
    std::vector<CK_BYTE> id;
    if (!FromHex(argv[3], id) || id.empty())
        return Fail("the identifier is not hexadecimal");
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return Fail("the module does not load");
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    if (getList == nullptr || getList(&p11) != CKR_OK)
        return Fail("the module has no function list");
    if (const CK_RV rv = p11->C_Initialize(nullptr); rv != CKR_OK)
        return Fail("C_Initialize", rv);
    CK_SESSION_HANDLE session = 0;
    CK_RV rv = p11->C_OpenSession(std::strtoul(argv[2], nullptr, 10), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                  nullptr, &session);
    if (rv != CKR_OK)
        return Fail("C_OpenSession", rv);
    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &publicKey, sizeof publicKey}, {CKA_ID, id.data(), id.size()}};
    CK_OBJECT_HANDLE found[16] = {};
    CK_ULONG count = 0;
    rv = p11->C_FindObjectsInit(session, search, 2);
    if (rv == CKR_OK)
        rv = p11->C_FindObjects(session, found, 16, &count);
    p11->C_FindObjectsFinal(session);
    if (rv != CKR_OK || count == 0)
        return Fail("no public key object of that identifier", rv);
    std::string label = argv[4];
    CK_ATTRIBUTE relabel[] = {{CKA_LABEL, label.data(), label.size()}};
    for (CK_ULONG i = 0; i < count; ++i)
        if (rv = p11->C_SetAttributeValue(session, found[i], relabel, 1); rv != CKR_OK)
            return Fail("C_SetAttributeValue", rv);
    p11->C_CloseSession(session);
    p11->C_Finalize(nullptr);
    return 0;
}
