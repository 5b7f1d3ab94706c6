// The slow PIN derivation and random bytes.

#include "Crypto.h"
#include "LibraryContext.h"
#include "PinDerivation.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace softtoken::crypto {

using namespace detail;

bool detail::derivePin(const CK_BYTE* pin, CK_ULONG length, const Bytes& salt, Bytes& out)
{
    // Part of the result: another count gives other bytes for the same PIN and salt, so values
    // derived earlier would no longer match.
    constexpr int kIterations = 100000;
    static const char kNoPin = 0;
    if ((pin == nullptr && length != 0) || length > INT_MAX || salt.empty() || !contextReady())
        return false;
    // A null PIN of length zero is derived as an empty password.
    const char* password = pin == nullptr ? &kNoPin : reinterpret_cast<const char*>(pin);
    out.assign(kPinDerivedBytes, 0);
    return PKCS5_PBKDF2_HMAC(password, static_cast<int>(length), salt.data(), static_cast<int>(salt.size()),
                             kIterations, sha256(), static_cast<int>(out.size()), out.data()) == 1;
}

CK_RV randomBytes(CK_BYTE_PTR out, CK_ULONG length)
{
    ErrorMark mark;
    // Tested before the pointer, so a null buffer with nothing to fill succeeds.
    if (length == 0)
        return CKR_OK;
    if (out == nullptr)
        return CKR_ARGUMENTS_BAD;
    if (!contextReady())
        return CKR_FUNCTION_FAILED;
    // The generator takes at most INT_MAX bytes per call.
    while (length > 0) {
        // A request for 3000000000 bytes is filled as 2147483647 and then 852516353.
        const CK_ULONG chunk = std::min<CK_ULONG>(length, INT_MAX);
        if (RAND_bytes_ex(libraryContext(), out, chunk, 0) != 1)
            return CKR_FUNCTION_FAILED;
        out += chunk;
        length -= chunk;
    }
    return CKR_OK;
}

} // namespace softtoken::crypto
