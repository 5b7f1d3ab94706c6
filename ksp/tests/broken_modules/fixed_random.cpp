// A PKCS #11 module in front of another (KSP_WRAPPED_MODULE) that passes
// every call on, except that C_GenerateRandom, once the token has answered
// it, hands out the bytes KSP_RANDOM_BYTES spells in hexadecimal digits
// instead of the token's: each call the ones after those the last call took,
// from the first again when they are used up. What the provider draws (the
// identifiers of the keys it makes) is then the same on every run.
#include <mutex>
#include <string>

#include "FrontModule.h"

namespace {
CK_TVL_FUNCTION_LIST wrapped;
CK_C_GenerateRandom generateRandom = nullptr;
std::mutex lock;
std::size_t next = 0; // the byte of KSP_RANDOM_BYTES the next call starts at

CK_RV FixedGenerateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG length) {
    const CK_RV rv = generateRandom(session, out, length);
    const char *hex = std::getenv("KSP_RANDOM_BYTES");
    const std::size_t count = hex != nullptr ? std::strlen(hex) / 2 : 0;
    if (rv != CKR_OK || count == 0)
        return rv;
    std::lock_guard<std::mutex> hold(lock);
    for (CK_ULONG i = 0; i < length; ++i, next = (next + 1) % count)
        out[i] = static_cast<CK_BYTE>(std::stoul(std::string(hex + 2 * next, 2), nullptr, 16));
    return CKR_OK;
}
} // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    return HandOutWrappedList(list, wrapped, &CK_FUNCTION_LIST::C_GenerateRandom, FixedGenerateRandom, generateRandom);
}
