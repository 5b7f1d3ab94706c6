// The certificates a PFX file may hand to OpenSSL's decoder. Decoding a
// certificate decodes its public key, and an EC key with explicit
// parameters runs arithmetic the file chooses: with a prime p = k*2^649 + 1
// and compressed points, each square root takes OpenSSL half a second. So
// the key's algorithm is read from the certificate's bytes first, and only
// a certificate whose key is of an algorithm in kCertificateKeys is decoded:
// RSA, EC on a named curve (RFC 5480 forbids explicit parameters in
// certificates), and others whose decoding was measured to cost no more
// than their weight (DSA, the Edwards and Montgomery curves).
#pragma once

#include "DerivationBudget.h"

#include <openssl/pkcs12.h>

#include <cstddef>
#include <cstdint>

namespace softtoken::crypto::detail {

// Weights in hundredths of a PBKDF2-HMAC-SHA-256 iteration, like the other
// parts' (PfxParts.h): a certificate's decoding, its public key's among it,
// its key compared with the file's and its names described, beside what
// its bytes weigh. Measured against the reference derivation with a
// certificate of each algorithm below and of each of OpenSSL's named
// curves, its points compressed: every certificate takes about 400
// iterations whatever its key (RSA up to 1.6 Mbit, RSA-PSS, the Edwards
// and Montgomery curves, most named curves), the binary curves of 571 bits
// up to 800, P-224 2,200 (its prime's square roots take OpenSSL's longest
// road). The bench's 32 certificates on P-224 show it in a whole file.
// DSA: decoding reads p, q, g and the public value and computes nothing
// with them. Read in a file, a certificate of a p of 64 bits, or of 2048 or
// 3072 bits as tools write them, took 530 to 560 iterations, one of 64 kbit
// 740 to 850, and one of 720 kbit, about the largest a certificate within
// the parts' share can carry (277 KB), 3,300 to 4,500, where its bytes
// alone weigh 188,000. So DSA is read, weighed at 700 beside its bytes,
// and its p needs no bound of its own; the bench's certificates part
// measures each kind of key against its weight.
struct CertificateKey {
    int algorithm;
    bool namedCurve; // its parameters must name a curve
    std::int64_t weight;
};
constexpr std::int64_t kCertificateWeight = 400 * kWeightScale;
constexpr CertificateKey kCertificateKeys[] = {
    {NID_rsaEncryption, false, kCertificateWeight},
    {NID_rsassaPss, false, kCertificateWeight},
    {NID_X9_62_id_ecPublicKey, true, 3000 * kWeightScale},
    {NID_dsa, false, 700 * kWeightScale},
    {NID_ED25519, false, kCertificateWeight},
    {NID_ED448, false, kCertificateWeight},
    {NID_X25519, false, kCertificateWeight},
    {NID_X448, false, kCertificateWeight},
};

// The row of kCertificateKeys for the certificate `der`; null when its key
// is of another algorithm, its EC parameters name no curve, or its key's
// algorithm cannot be read.
const CertificateKey* certificateKeyOf(const unsigned char* der, std::size_t size);

// A bag of an X.509 certificate, the only kind of certificate the token reads.
bool isCertificate(const PKCS12_SAFEBAG* bag);
// The bag's certificate, decoded: only ever one whose key certificateKeyOf
// admitted.
X509* decodePfxCertificate(const PKCS12_SAFEBAG* bag);

// How many certificates this process has handed to OpenSSL's decoder: a
// count only, which tests read to see that a refused one never was.
std::uint64_t pfxCertificatesDecoded();

} // namespace softtoken::crypto::detail
