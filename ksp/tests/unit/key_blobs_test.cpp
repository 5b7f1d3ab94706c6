// The RSA key blob classes: the public blob's layout, the private blob's
// parts against OpenSSL's, and the refusal of blobs of a kind the caller does
// not take and of blobs whose header announces more than they hold,
// including lengths whose 32-bit sum would wrap; then a bounded fuzz loop
// over the parser (also run by the sanitizer build).
#include <gtest/gtest.h>

#include <random>

#include "KeyBlobs.h"
#include "KeyTestSupport.h"

using namespace router;

namespace {

Bytes PartOf(const ksp::SecretBytes &part) { return Bytes(part.Data(), part.Data() + part.Size()); }

void SetLe32(Bytes &blob, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        blob[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Every RSA magic: the parser's own checks, whatever the magic.
constexpr uint32_t kAnyRsa[] = {BCRYPT_RSAPUBLIC_MAGIC, BCRYPT_RSAPRIVATE_MAGIC, BCRYPT_RSAFULLPRIVATE_MAGIC};

} // namespace

TEST(KeyBlobs, PublicBlobLayout) {
    ksp::PublicKeyBlob blob;
    blob.bitLength = 2048;
    blob.modulusLength = 256;
    blob.publicExponentLength = 3;
    const Bytes exponent{1, 0, 1}, modulus(256, 0xC3);
    blob.publicExponent.Assign(exponent.data(), 3);
    blob.modulus.Assign(modulus.data(), 256);
    uint32_t size = 0;
    blob.Serialize(nullptr, &size);
    EXPECT_EQ(size, 283u);
    Bytes out(size, 0xEE);
    blob.Serialize(out.data(), &size);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0x52, 0x53, 0x41, 0x31, 0x00, 0x08, 0x00, 0x00}));
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 24), Bytes(8, 0)) << "no primes in a public blob";
    EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 27), exponent);
    EXPECT_EQ(Bytes(out.begin() + 27, out.end()), modulus);
    // The public blob an OpenSSL key gives reads back as that key.
    const Pkey key = NewRsaKey(1024);
    EXPECT_EQ(EVP_PKEY_eq(PublicKeyOfBlob(BlobOf(key.get(), BCRYPT_RSAPUBLIC_MAGIC)).get(), key.get()), 1);
}

TEST(KeyBlobs, PrivateBlobsGiveTheirPartsAndOnlyFullOnesTheRest) {
    const Pkey key = NewRsaKey(1024);
    for (uint32_t magic : {BCRYPT_RSAPRIVATE_MAGIC, BCRYPT_RSAFULLPRIVATE_MAGIC}) {
        const Bytes blob = BlobOf(key.get(), magic);
        ksp::PrivateKeyBlob parsed;
        ASSERT_EQ(parsed.Parse(blob.data(), static_cast<uint32_t>(blob.size()), kAnyRsa), 0);
        EXPECT_TRUE(parsed.Consistent(true));
        const bool full = magic == BCRYPT_RSAFULLPRIVATE_MAGIC;
        EXPECT_EQ(parsed.full, full);
        EXPECT_EQ(PartOf(parsed.publicExponent), (Bytes{1, 0, 1}));
        EXPECT_EQ(PartOf(parsed.modulus), Bytes(blob.begin() + 27, blob.begin() + 27 + 128));
        EXPECT_EQ(PartOf(parsed.prime2), Bytes(blob.begin() + 27 + 128 + 64, blob.begin() + 27 + 128 + 128));
        EXPECT_EQ(parsed.privateExponent.Size(), full ? 128u : 0u);
        EXPECT_EQ(parsed.coefficient.Size(), full ? 64u : 0u);
        if (full) {
            EXPECT_EQ(PartOf(parsed.privateExponent), Bytes(blob.end() - 128, blob.end()));
        }
    }
}

TEST(KeyBlobs, ShortWrappedAndInconsistentBlobsAreRefused) {
    const Pkey key = NewRsaKey(1024);
    const Bytes good = BlobOf(key.get(), BCRYPT_RSAFULLPRIVATE_MAGIC);
    ksp::PrivateKeyBlob parsed;
    EXPECT_EQ(parsed.Parse(nullptr, 100, kAnyRsa), NTE_INVALID_PARAMETER);
    EXPECT_EQ(parsed.Parse(good.data(), 23, kAnyRsa), NTE_BUFFER_TOO_SMALL);
    EXPECT_EQ(parsed.Parse(good.data(), static_cast<uint32_t>(good.size() - 1), kAnyRsa), NTE_BUFFER_TOO_SMALL);

    // Lengths whose 32-bit sum wraps below the blob's size.
    Bytes wrapped = good;
    SetLe32(wrapped, 12, 0xFFFFFFF0);
    EXPECT_EQ(parsed.Parse(wrapped.data(), static_cast<uint32_t>(wrapped.size()), kAnyRsa), NTE_BUFFER_TOO_SMALL);
    SetLe32(wrapped, 12, 128);
    SetLe32(wrapped, 8, 0xFFFFFF00);
    EXPECT_EQ(parsed.Parse(wrapped.data(), static_cast<uint32_t>(wrapped.size()), kAnyRsa), NTE_BUFFER_TOO_SMALL);

    // A bit length that disagrees with the modulus is held but not consistent.
    Bytes lying = BlobOf(key.get(), BCRYPT_RSAPUBLIC_MAGIC);
    SetLe32(lying, 4, 4096);
    ASSERT_EQ(parsed.Parse(lying.data(), static_cast<uint32_t>(lying.size()), kAnyRsa), 0);
    EXPECT_FALSE(parsed.Consistent(false));
}

TEST(KeyBlobs, OnlyTheMagicsTheCallerTakesAreRead) {
    const Pkey key = NewRsaKey(1024);
    const Bytes full = BlobOf(key.get(), BCRYPT_RSAFULLPRIVATE_MAGIC);
    const uint32_t publicOnly[] = {BCRYPT_RSAPUBLIC_MAGIC};
    ksp::PrivateKeyBlob parsed;
    // The magic decides before the lengths: a full private blob cut after
    // its public part is of the wrong kind, not short.
    EXPECT_EQ(parsed.Parse(full.data(), 24 + 3 + 128, publicOnly), NTE_BAD_DATA);
    EXPECT_EQ(parsed.Parse(full.data(), 23, publicOnly), NTE_BUFFER_TOO_SMALL) << "no magic to read";
    EXPECT_EQ(parsed.Parse(full.data(), static_cast<uint32_t>(full.size()), std::span<const uint32_t>()), NTE_BAD_DATA);
    EXPECT_TRUE(parsed.privateExponent.Empty()) << "no part was read";
    const Bytes pub = BlobOf(key.get(), BCRYPT_RSAPUBLIC_MAGIC);
    EXPECT_EQ(parsed.Parse(pub.data(), static_cast<uint32_t>(pub.size()), publicOnly), 0);
}

TEST(KeyBlobs, BoundedFuzzOfTheParser) {
    // Mutated real blobs and random headers; a fixed seed keeps it repeatable.
    std::mt19937 random(19);
    const Pkey key = NewRsaKey(512);
    const Bytes seed = BlobOf(key.get(), BCRYPT_RSAFULLPRIVATE_MAGIC);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes blob = seed;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const auto choice = random() % 3;
            if (choice == 0 && blob.size() >= 24) // a header length
                SetLe32(blob, 4 * (1 + random() % 5), static_cast<uint32_t>(random()) >> (random() % 32));
            else if (choice == 1 && !blob.empty()) // a byte anywhere
                blob[random() % blob.size()] = static_cast<uint8_t>(random());
            else // a shorter blob, never empty
                blob.resize(1 + random() % blob.size());
        }
        ksp::PrivateKeyBlob parsed;
        const SECURITY_STATUS s = parsed.Parse(blob.data(), static_cast<uint32_t>(blob.size()), kAnyRsa);
        if (s != 0) {
            EXPECT_TRUE(s == NTE_BUFFER_TOO_SMALL || s == NTE_BAD_DATA) << std::hex << s;
            continue;
        }
        ++accepted;
        // Whatever is accepted lies within the blob.
        uint64_t total = 24 + parsed.publicExponent.Size() + parsed.modulus.Size() + parsed.prime1.Size() +
                         parsed.prime2.Size() + parsed.exponent1.Size() + parsed.exponent2.Size() +
                         parsed.coefficient.Size() + parsed.privateExponent.Size();
        EXPECT_LE(total, blob.size());
        if (parsed.Consistent(true)) {
            EXPECT_EQ(parsed.modulus.Size(), parsed.bitLength / 8);
            EXPECT_LE(parsed.prime1.Size(), parsed.bitLength / 16);
        }
    }
    EXPECT_GT(accepted, 0) << "the loop reached the copying road";
}
