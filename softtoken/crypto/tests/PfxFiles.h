// PKCS#12 files for tests, built with OpenSSL's own PKCS#12 functions so
// that each iteration count in them can be chosen: the MAC's, each
// encrypted safe's and the key bag's, and the digest of the MAC and of
// PBKDF2; and so can the count and size of their other parts and the kind
// of their key. A count above the recipe's largestMadeCount (by default one no
// test can afford to run) is stated only: the part is made with a count of
// 2 and the file then states the large one in the part's parameters. Such a file is
// sound in every structure, but a reader that ran the stated derivation
// would spend minutes on it and then find the part does not open; its MAC
// (made after the parts) is right, unless it is the MAC's own count that is
// stated.
#pragma once

#include <openssl/obj_mac.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace softtoken::pfx_files {

using Bytes = std::vector<unsigned char>;

constexpr std::int64_t kLargestMadeCount = 1'000'000;
// The count that held the token for eight minutes.
constexpr std::int64_t kHugeCount = 2'147'483'647;

enum class KeyProtection {
    Pbes2Aes256,   // PBES2: PBKDF2 with the recipe's HMAC digest, AES-256-CBC (what OpenSSL 3 writes, with SHA-256)
    Pkcs12TripleDes, // the PKCS#12 scheme with SHA-1 and 3DES (what older tools write)
    Pbes2Scrypt,   // PBES2 with scrypt (N 1024, r 8, p 1), AES-256-CBC
};

struct PfxRecipe {
    std::string password = "secret";
    // The MAC's digest, and the HMAC digest of PBKDF2 for the safes and a
    // PBES2 key.
    int digest = NID_sha256;
    std::optional<std::int64_t> macIterations = 2048; // none: the file has no MAC
    KeyProtection keyProtection = KeyProtection::Pbes2Aes256;
    std::int64_t keyIterations = 2048;
    // The key bag in the first encrypted safe, beside the certificate, rather
    // than in a plain safe of its own.
    bool keyInEncryptedSafe = false;
    // The encrypted safes and their counts: the first holds the certificate
    // (named "Holder"), the others are empty.
    std::vector<std::int64_t> encryptedSafes = {2048};
    KeyProtection safeProtection = KeyProtection::Pbes2Aes256;
    // Counts above this are stated only (see the top).
    std::int64_t largestMadeCount = kLargestMadeCount;
    // Parts a file may hold many of, placed before the key in the key's
    // safe: certificates of another key, each padded with an extension of
    // `certificatePadding` bytes and with `certificateNameEntries` more
    // entries in its names (the densest encoding to decode), and secret bags
    // of `secretBagBytes` bytes.
    int otherCertificates = 0;
    std::size_t certificatePadding = 0;
    int certificateNameEntries = 0;
    int secretBags = 0;
    std::size_t secretBagBytes = 0;
    // A PrivateKeyInfo (DER) held in a plain key bag in place of the
    // encrypted RSA key.
    Bytes plainKeyInfo;
    // SafeBags (DER) placed before the key in the key's safe, after the other
    // parts: OpenSSL reads them in, but never decodes a certificate in them.
    std::vector<Bytes> bagsBeforeTheKey;
    // ContentInfos (DER) after the file's safes in its AuthenticatedSafe.
    std::vector<Bytes> moreEntries;
    // With any: the authSafe is signedData (public-key integrity) holding the
    // AuthenticatedSafe and these certificates (DER), and there is no MAC.
    std::vector<Bytes> signingCertificates;
};

// The file, DER. The key (RSA-2048) and its self-signed certificate are
// made once per process and are the same in every file.
Bytes makePfx(const PfxRecipe& recipe);

// PrivateKeyInfo encodings for plainKeyInfo. A DSA key whose p, g and x
// take `bytes` bytes each: decoding it computes g^x mod p, hours for a few
// kilobytes. A P-256 key. The fields of a two-prime RSA key, its modulus
// `modulusBytes` long, that no arithmetic would find consistent.
Bytes dsaKeyInfo(std::size_t bytes);
Bytes ecKeyInfo();
Bytes rsaKeyInfo(std::size_t modulusBytes);

// The self-signed certificate (DER) of the other key (RSA-2048), the one
// otherCertificates places beside the holder's.
Bytes otherCertificate();
// A self-signed certificate (DER) of a new key on `curve`, its point
// compressed: decoding it takes a square root modulo the curve's prime.
Bytes compressedEcCertificate(const char* curve);
// A certificate (DER) whose key is DSA with p of `pBits` bits, q of 256 and
// g and y of about p's length, signed by another key. The numbers are random
// rather than a group: decoding never checks them, and DSA parameters of the
// larger sizes would take hours to make.
Bytes dsaCertificate(int pBits);

// Parts written out by hand (PfxCrafted.cpp).
// A certificate whose key is EC with explicit parameters over a prime of
// 654 bits, its points compressed: OpenSSL takes about half a second to
// decode it (an ordinary one, a fraction of a millisecond).
Bytes explicitPrimeCertificate();
// A certificate bag holding `certificate` (DER).
Bytes certificateBag(const Bytes& certificate);
// A secret bag of an empty value, with `attributes` attributes of `values`
// empty OCTET STRINGs each: the densest attributes DER allows.
Bytes secretBag(int attributes, int values);
// A secret bag in bags of bags `nesting` deep.
Bytes bagOfBags(int nesting);
// AuthenticatedSafe entries: signedData with these certificates (DER), over
// `content` when there is any; envelopedData for no recipient.
Bytes signedDataEntry(const std::vector<Bytes>& certificates, const Bytes& content = {});
Bytes envelopedDataEntry();
// `der` (a PFX) in the BER forms some platforms write: every constructed
// element with an indefinite length, every OCTET STRING of more than `part`
// bytes in parts of `part`; with `within`, the same within the
// AuthenticatedSafe and the plain safes, and a MAC the file had no longer
// matches.
Bytes berForm(const Bytes& der, std::size_t part = 64, bool within = true);

} // namespace softtoken::pfx_files
