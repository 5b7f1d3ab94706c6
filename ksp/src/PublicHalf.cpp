/*
 * Reads a key's public half from the token into the caller's blob, then accepts it only if its
 * values suit the lengths supported in the provider's slot.
 */
#include "PublicHalf.h"

#include "DebugClass.h"
#include "KeyLengths.h"
#include "ProcessObjects.h"

namespace ksp {

SECURITY_STATUS ReadPublicHalf(const KspProvider &provider, const KspKey &key, PublicKeyBlob &blob) {
    const SECURITY_STATUS status = blob.FillFromToken(&Process().library, provider.hSession, key.hPublicKey);
    if (status != 0)
        return status;
    // The blob is already filled here, so callers must go by the status.
    if (!blob.IsKeyTaken(SupportedLengths(Process().library, provider.dwSlotId))) {
        InternalLog().WriteLogLine("NTE_BAD_KEY: The public key object's exponent or modulus is not that of a key "
                                   "the provider takes");
        return NTE_BAD_KEY;
    }
    return 0;
}

} // namespace ksp
