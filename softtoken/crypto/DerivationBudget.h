// What the password derivations of one PKCS#12 file may cost. A file states
// its own iteration counts (for its MAC, each encrypted safe and each
// shrouded key bag), and a derivation runs in one piece that nothing can
// interrupt: a count of 2^31-1 holds the call for minutes, and C_Finalize
// with it. So every derivation is weighed, from the parameters the file
// gives it, before it runs; a file whose derivations would cost more than
// real files do is refused as damaged.
#pragma once

#include <openssl/obj_mac.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace softtoken::crypto::detail {

// Costs are counted in iterations of PBKDF2-HMAC-SHA-256 deriving one 32-byte
// block, what current tools write for an AES-256 key.
//
// All that one file makes the token do may cost what 2,000,000 such
// iterations cost: about half a second of one core on the build machine,
// 0.7 to 1.0 s on slower ones. Decoding its structures and certificates
// (PfxParts.h) may take a tenth of it, its derivations the rest. Tools write
// a few thousand iterations (OpenSSL 3 2048, the platform's own export 2000,
// Java's keytool 10000); the most careful write 600,000 for the MAC, the
// certificates' safe and the key, which weigh about 1.44 million together
// (1.68 million with an empty password, whose MAC may be checked twice).
constexpr std::int64_t kMaxFileCost = 2'000'000;
constexpr std::int64_t kMaxReadingCost = 200'000;
constexpr std::int64_t kMaxDerivationCost = kMaxFileCost - kMaxReadingCost;

// What one iteration costs with each digest a file may use, in hundredths of
// the unit above. A derivation weighs its count, times the weight of its
// kind of iteration, times the blocks it derives:
// - `hmac`: PBKDF2 (PBES2), two hashes an iteration; one block for each
//   digest length of the cipher's key (two for an AES-256 key with SHA-1,
//   SHA-224 or SHA-512/224).
// - `hash`: the PKCS#12 derivation (the MAC's key and the PKCS#12 schemes)
//   and PKCS#5 v1, one hash of the last digest an iteration; the MAC and
//   PKCS#5 v1 derive one block, the PKCS#12 schemes one for each digest
//   length of key and one for the IV (three for SHA-1 with 3DES).
// 0: not admitted. MD5 only serves the MAC and PKCS#5 v1. Scrypt, and
// digests not listed, no tool writes for PKCS#12; they are refused.
//
// Measured with softtoken_pfx_bench, which prints these ratios anew: the
// thread CPU time of 200,000 iterations of each derivation over one block,
// best of five rounds taken in turn with PBKDF2-HMAC-SHA-256's, four runs
// with OpenSSL 3.0.19 on an x86-64 with the SHA extensions (SHA-1 and SHA-256
// in hardware, SHA-512 and MD5 not, so that on a processor without them the
// other digests weigh less against SHA-256). Each weight is the highest
// measure with a margin; digests that share a compression function (SHA-224
// with SHA-256, SHA-384 and SHA-512/t with SHA-512) weigh alike. A run in a
// busy spell of the machine reads higher and is marked so by the bench.
//
//   digest        PBKDF2 iteration       PKCS#12 iteration      PKCS#5 v1
//                 measured     weight    measured     weight    measured
//   SHA-1         0.92-0.97    1.00      0.34-0.38    0.40      0.35-0.36
//   SHA-224       1.00-1.03    1.05      0.37-0.38    0.40
//   SHA-256       0.98-1.00    1.00      0.36-0.38    0.40
//   SHA-384       1.96-2.04    2.40      0.85-0.88    1.00
//   SHA-512       1.99-2.06    2.40      0.83-0.87    1.00
//   SHA-512/224   1.94-2.01    2.40      0.82-0.84    1.00
//   SHA-512/256   1.92-1.97    2.40      0.83-0.86    1.00
//   MD5           (refused)              0.55-0.58    0.65      0.53-0.57
//
// With these, files whose derivations weigh all they may (kMaxDerivationCost)
// take 0.70 to 0.91 times what 2,000,000 PBKDF2-HMAC-SHA-256 iterations take
// (the bench's second part: SHA-1, SHA-224, SHA-256, SHA-512 and SHA-512/224
// files), which leaves room for the file's decoding (PfxParts.h).
struct DigestWeight {
    int digest;
    int hmac;
    int hash;
};
constexpr int kWeightScale = 100;
constexpr DigestWeight kDigestWeights[] = {
    {NID_sha1, 100, 40},        {NID_sha224, 105, 40},      {NID_sha256, 100, 40},  {NID_sha384, 240, 100},
    {NID_sha512, 240, 100},     {NID_sha512_224, 240, 100}, {NID_sha512_256, 240, 100},
    {NID_md5, 0, 65},
};

// The row of kDigestWeights for a digest; null for a digest not admitted.
const DigestWeight* weightOf(int digest);

// One file's derivations. The file's parts are weighed before the first
// derivation runs; each derivation is admitted again just before it runs, so
// that nothing runs that the budget does not cover.
class DerivationBudget {
public:
    // Sets aside what every derivation costs that the file shows without its
    // password: its MAC's, and `decryptions` in the order they run (each
    // encrypted safe's and the key bag a plain safe holds, `key`, or null).
    // The first derivation that tries the password (the MAC's, else the first
    // decryption) is reserved once for each form of the password it may be
    // tried with. False, and the file is refused, when together they cost
    // more than kMaxDerivationCost or one of them cannot be weighed.
    bool reserve(const PKCS12* p12, const std::vector<const X509_ALGOR*>& decryptions, const X509_ALGOR* key,
                 std::size_t passwordForms);

    // One derivation, just before it runs: one that was set aside draws on
    // its reservation; any other must fit in what the reservations leave.
    // False: it must not run and the file is refused.
    bool admitMac(const PKCS12* p12);
    bool admitSafe(const X509_ALGOR* algorithm);
    // A file's first key is its only one decrypted: a key bag found inside a
    // decrypted safe takes the place of the one set aside.
    bool admitKey(const X509_ALGOR* algorithm);

private:
    struct Reservation {
        const X509_ALGOR* algorithm;
        std::int64_t cost; // in hundredths, like the weights
        std::size_t attempts;
    };

    bool setAside(const X509_ALGOR* algorithm, std::int64_t cost, std::size_t attempts);
    template <class CostOf>
    bool admit(const X509_ALGOR* algorithm, CostOf costOf);
    void release(const X509_ALGOR* algorithm);

    std::vector<Reservation> reservations_;
    std::int64_t reserved_ = 0;
    std::int64_t spent_ = 0;
    const X509_ALGOR* key_ = nullptr;
};

} // namespace softtoken::crypto::detail
