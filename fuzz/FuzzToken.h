// A software token for the fuzz targets that drive the module: linked in,
// its state in memory (/dev/shm: the token writes through on every change;
// removed when the run ends), initialized, with a read-write session and the User logged in.
#pragma once

#include "tvl_pkcs11.h"

#include <vector>

namespace fuzz {

struct FuzzToken {
    CK_FUNCTION_LIST* p11 = nullptr;
    CK_TVL_FUNCTION_LIST* tvl = nullptr;
    CK_SESSION_HANDLE session = 0;

    // Ends the run when the token cannot be made ready.
    static FuzzToken& Ready();

    // Every object the session sees; the targets remove what an input made,
    // so each input starts from the same token.
    std::vector<CK_OBJECT_HANDLE> AllObjects() const;
    void DestroyAllObjects() const;
};

}  // namespace fuzz
