// How many parts a PKCS#12 file may have. Besides its derivations
// (DerivationBudget.h), a file makes the token work for each part it holds:
// a safe is unpacked and, encrypted, costs a derivation's set-up however few
// its iterations; a bag is unpacked; a certificate is decoded, checked
// against the key and described. Tools write a handful of each (OpenSSL and
// the platform's export two safes, a key bag and a certificate bag for each
// certificate of the chain), so the counts are bounded well above that, and
// a file past one is refused as damaged before the work of the part that
// passes it.
#pragma once

namespace softtoken::crypto::detail {

constexpr int kMaxPfxSafes = 16;
// Every bag, those nested in a bag of bags too, certificates included.
constexpr int kMaxPfxBags = 64;
constexpr int kMaxPfxCertificates = 32;

} // namespace softtoken::crypto::detail
