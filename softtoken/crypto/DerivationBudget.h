// What the password derivations of one PKCS#12 file may cost. A file states
// its own iteration counts (for its MAC, each encrypted safe and each
// shrouded key bag), and a derivation runs in one piece that nothing can
// interrupt: a count of 2^31-1 holds the call for minutes, and C_Finalize
// with it. So every derivation is admitted here, from the parameters the
// file gives it, before it runs; a file that asks for more than real files
// do is refused as damaged.
#pragma once

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdint>

namespace softtoken::crypto::detail {

// The largest iteration count one derivation may state. Tools write a few
// thousand (OpenSSL 3 writes 2048, the platform's own export 2000, Java's
// keytool 10000); the most careful ones up to 600,000 for PBKDF2-SHA256, the
// figure current password guidance gives. One million keeps them all well
// inside while bounding what one derivation can cost.
constexpr std::int64_t kMaxIterations = 1'000'000;

// The iterations all derivations of one file may state together. A file
// with its MAC, its certificates' safe and its key bag at 600,000 each stays
// under it; thousands of safes each just under kMaxIterations do not. At
// the limit a whole file takes about half a second with PBKDF2-HMAC-SHA-256
// (what current tools write) and about a second with the costliest digests
// admitted (PBKDF2 with HMAC-SHA-512, or with HMAC-SHA-1 for a 32-byte key),
// as softtoken_pfx_bench measures on the build machine.
constexpr std::int64_t kMaxFileIterations = 2 * kMaxIterations;

class DerivationBudget {
public:
    // The MAC check of the file, with its count (1 when it states none);
    // false when the file must be refused. Each check with another form of
    // the password is admitted anew.
    bool admitMac(const PKCS12* p12);
    // A decryption under `algorithm` (an encrypted safe's or a shrouded key
    // bag's): a PKCS#5 v1 or PKCS#12 password-based scheme, or PBES2 with
    // PBKDF2. Other key derivations (scrypt, whose cost grows with three
    // parameters and which no PKCS#12 tool writes) and digests other than
    // SHA-1 and SHA-2 (and MD5 where it is hashed once an iteration) are
    // refused: they cost more an iteration, and no tool writes them. So are
    // parameters that do not decode.
    bool admitDecryption(const X509_ALGOR* algorithm);

private:
    bool admit(const ASN1_INTEGER* iterations);

    std::int64_t spent_ = 0;
};

} // namespace softtoken::crypto::detail
