// What a PKCS#12 file makes the token do besides its derivations, and how
// many parts it may have. Reading the file walks its bytes (PfxShape.h) and
// decodes every structure it holds, at a cost that grows with its bytes and
// is highest where they are smallest (a safe of tiny bags, a name of
// one-letter entries); an encrypted safe sets up a cipher and a derivation
// however few its iterations; a certificate is decoded, its key checked
// against the file's and its names described; encrypted bytes are
// decrypted, slowly with the legacy ciphers, and walked and decoded in turn.
// All of it is weighed, in the share of the file's budget left to it
// (kMaxReadingCost), before it is done.
#pragma once

#include "DerivationBudget.h"

#include <cstddef>
#include <cstdint>

namespace softtoken::crypto::detail {

// Tools write a handful of each part (OpenSSL and the platform's export: two
// safes, a key bag, a certificate bag for each certificate of the chain, two
// to four attributes of one value on a bag, no bag of bags); the counts are
// bounded well above that.
constexpr int kMaxPfxSafes = 16;
// Every bag, those nested in a bag of bags too, certificates included.
constexpr int kMaxPfxBags = 64;
constexpr int kMaxPfxCertificates = 32;
// On each bag, and on a key's PrivateKeyInfo.
constexpr int kMaxPfxAttributes = 16;
constexpr int kMaxPfxAttributeValues = 16;
// Bags of bags inside bags of bags.
constexpr int kMaxPfxBagNesting = 4;

// Weights in hundredths of a PBKDF2-HMAC-SHA-256 iteration, like the
// digests'. Measured with softtoken_pfx_bench (its third part), thread CPU
// time against the reference derivation, best of five rounds, on the build
// machine at loads from 3 to 20: a file of tiny bags, decoded and refused,
// 0.06 to 0.07 iterations a byte; certificates of one-letter name entries
// 0.25 to 0.47 a byte beyond the file's own decoding. Each weight is the
// highest with a margin. With them, the largest files read of each shape
// (16 safes, 64 bags, 32 certificates, 32 on P-224 with compressed points,
// 32 DSA ones of the longest p, 64 bags of all the attributes they may
// have, the AuthenticatedSafe in one-byte parts, one 3DES safe, each with
// derivations weighing all kMaxDerivationCost) took 0.75 to 0.93 times the
// reference in runs at loads 4 to 12, and 0.77 to 0.97 read through
// C_TVL_LoadCert by softtoken_pfx_load, which stores the file's
// certificates too; files refused for their keys, their entries, their
// certificates or the count of their parts 0.00 to 0.53 (those that
// decrypt a safe first), files of 2.4 MB among them.
// Each byte of the file, walked and decoded; and each byte a decryption
// yields, walked and decoded in its turn.
constexpr std::int64_t kFileByteWeight = 8;
// The set-up of a safe's cipher and derivation (16 to 18 us, about 70 iterations).
constexpr std::int64_t kSafeWeight = 100 * kWeightScale;
// Each byte of a certificate decoded, beside what its key's decoding weighs
// (PfxCertificates.h).
constexpr std::int64_t kCertificateByteWeight = 60;
// Each byte an encrypted safe or key holds, for each time it is decrypted:
// as for the slowest cipher admitted, 3DES (about 26 MB/s with OpenSSL 3 on
// the build machine, 0.16 iterations a byte; AES-256 is two hundred times
// faster).
constexpr std::int64_t kDecryptedByteWeight = 20;

// The parts of one file, counted and weighed before the work they cost.
// False, and the file is refused as damaged, once the file passes a count
// or what it weighs passes kMaxReadingCost.
class PartBudget {
public:
    // The whole file, before it is walked.
    bool addFile(std::size_t bytes);
    // One entry of the AuthenticatedSafe.
    bool addSafe();
    // One bag, nested or not.
    bool addBag();
    // A certificate of `bytes` bytes whose key's decoding weighs `keyWeight`.
    bool addCertificate(std::int64_t keyWeight, std::size_t bytes);
    // An encrypted safe or key of `bytes` bytes, before each attempt to
    // decrypt it; and the bytes an attempt yields, before they are walked.
    bool addDecryption(std::size_t bytes);
    bool addDecrypted(std::size_t bytes);

private:
    bool charge(std::int64_t cost);
    bool chargeBytes(std::size_t bytes, std::int64_t weight);

    int safes_ = 0;
    int bags_ = 0;
    int certificates_ = 0;
    std::int64_t spent_ = 0;
};

} // namespace softtoken::crypto::detail
