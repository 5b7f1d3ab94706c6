#include "BeforeOpenSslCleanup.h"

#include <cstdlib>

#include <openssl/crypto.h>

namespace lifetime {

void RunBeforeOpenSslCleanup(void (*handler)()) {
    // Asked for nothing, OpenSSL answers at once without starting: this asks
    // for its table of digests, which any lookup of a digest by name loads
    // anyway, so that it starts (and registers its clean-up) now.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    std::atexit(handler);
}

} // namespace lifetime
