// Figures behind the PKCS#12 derivation budget (DerivationBudget.h): what
// one iteration of each kind of derivation costs against one of
// PBKDF2-HMAC-SHA-256 (the weights of its table, measured anew), and how long
// files whose derivations weigh the whole budget take to read with the
// costliest digests admitted; then how long files take whose parts are as
// many and as large as the limits allow (PfxParts.h), or just past them,
// files holding keys the token does not take, certificates whose keys cost
// most to decode, entries it does not read, and the densest attributes and
// encodings; and what one certificate of each kind of key costs against its
// weight (PfxCertificates.h). `write FOLDER` writes the files of the third
// part for softtoken_pfx_load, which reads them through the token's
// C_TVL_LoadCert.

#include "BenchClock.h"
#include "Crypto.h"
#include "DerivationBudget.h"
#include "LibraryContext.h"
#include "PfxAtTheLimit.h"
#include "PfxCertificates.h"
#include "PfxParts.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace softtoken;
using namespace softtoken::crypto;
using softtoken::bench::keepFastest;
using softtoken::bench::Spent;

namespace {

bool ok = true;

// The best time of each of `works` over `rounds` rounds, taken in turn so
// that a busy spell of the machine weighs on all of them alike.
std::vector<Spent> bestInTurn(int rounds, const std::vector<std::function<bool()>>& works)
{
    std::vector<Spent> fastest(works.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < works.size(); ++i)
            ok &= keepFastest(fastest[i], works[i]);
    return fastest;
}

const unsigned char kSalt[8] = {'s', 'a', 'l', 't', 's', 'a', 'l', 't'};

EVP_MD* fetch(int digest) { return EVP_MD_fetch(detail::libraryContext(), OBJ_nid2sn(digest), nullptr); }

// PBKDF2 over one block of the digest's length.
bool pbkdf2Block(int digest, int iterations)
{
    EVP_MD* md = fetch(digest);
    unsigned char out[EVP_MAX_MD_SIZE];
    const bool done = md != nullptr && PKCS5_PBKDF2_HMAC("secret", 6, kSalt, sizeof kSalt, iterations, md,
                                                         EVP_MD_get_size(md), out) == 1;
    EVP_MD_free(md);
    return done;
}

// One chain of the PKCS#12 derivation, as for a MAC key.
bool pkcs12Chain(int digest, int iterations)
{
    EVP_MD* md = fetch(digest);
    unsigned char out[EVP_MAX_MD_SIZE];
    const bool done =
        md != nullptr && PKCS12_key_gen_utf8_ex("secret", 6, const_cast<unsigned char*>(kSalt), sizeof kSalt,
                                                PKCS12_MAC_ID, iterations, EVP_MD_get_size(md), out, md,
                                                detail::libraryContext(), nullptr) == 1;
    EVP_MD_free(md);
    return done;
}

// PKCS#5 v1's chain (PBKDF1), its 16 bytes of key and IV.
bool pbkdf1(int digest, int iterations)
{
    EVP_KDF* kdf = EVP_KDF_fetch(detail::libraryContext(), OSSL_KDF_NAME_PBKDF1, nullptr);
    EVP_KDF_CTX* context = kdf == nullptr ? nullptr : EVP_KDF_CTX_new(kdf);
    char secret[] = "secret";
    unsigned int count = static_cast<unsigned int>(iterations);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(OBJ_nid2sn(digest)), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, secret, 6),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(kSalt), sizeof kSalt),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &count),
        OSSL_PARAM_construct_end(),
    };
    unsigned char out[16];
    const bool done = context != nullptr && EVP_KDF_derive(context, out, sizeof out, params) == 1;
    EVP_KDF_CTX_free(context);
    EVP_KDF_free(kdf);
    return done;
}

std::string column(double measured, int weight)
{
    char text[32];
    std::snprintf(text, sizeof text, "%5.2f (%4.2f)%s", measured, weight / 100.0, measured * 100 > weight ? " !" : "");
    return text;
}

void printWeights()
{
    constexpr int kIterations = 200'000;
    constexpr int kRounds = 5;
    // The unit first, then for each digest PBKDF2, the PKCS#12 chain and,
    // for the digests of PKCS#5 v1, its chain.
    std::vector<std::function<bool()>> works = {[] { return pbkdf2Block(NID_sha256, kIterations); }};
    for (const detail::DigestWeight& weight : detail::kDigestWeights) {
        const int digest = weight.digest;
        const bool pbkdf2 = weight.hmac != 0;
        works.push_back([digest, pbkdf2] { return !pbkdf2 || pbkdf2Block(digest, kIterations); });
        works.push_back([digest] { return pkcs12Chain(digest, kIterations); });
        works.push_back([digest] { return (digest != NID_md5 && digest != NID_sha1) || pbkdf1(digest, kIterations); });
    }
    const std::vector<Spent> spent = bestInTurn(kRounds, works);
    const double unit = spent[0].cpu;
    std::printf("Weights: one iteration against one of PBKDF2-HMAC-SHA-256 (thread CPU time of %d iterations\n"
                "over one block, best of %d rounds; '!' marks a measure above the table's weight)\n",
                kIterations, kRounds);
    std::printf("  %-12s %-20s %-20s %s\n", "digest", "PBKDF2 (table)", "PKCS#12 (table)", "PKCS#5 v1");
    std::size_t next = 1;
    for (const detail::DigestWeight& weight : detail::kDigestWeights) {
        const double hmac = spent[next++].cpu / unit, hash = spent[next++].cpu / unit, pkcs5 = spent[next++].cpu / unit;
        const bool pbes1 = weight.digest == NID_md5 || weight.digest == NID_sha1;
        std::printf("  %-12s %-20s %-20s %s\n", OBJ_nid2sn(weight.digest),
                    weight.hmac == 0 ? "refused" : column(hmac, weight.hmac).c_str(), column(hash, weight.hash).c_str(),
                    pbes1 ? column(pkcs5, weight.hash).c_str() : "-");
    }
}

// A scratch folder for the files a part of the bench reads.
class BenchFolder {
public:
    BenchFolder()
        : path_((std::filesystem::temp_directory_path() / ("softtoken-pfx-bench-" + std::to_string(getpid())))
                    .string())
    {
        std::filesystem::create_directory(path_);
    }
    ~BenchFolder() { std::filesystem::remove_all(path_); }

    std::string write(const std::string& name, const pfx_files::Bytes& file) const
    {
        const std::string path = path_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
        return path;
    }

private:
    std::string path_;
};

// The reference all files are measured against: the whole budget of
// PBKDF2-HMAC-SHA-256 over one block, the 32 bytes of an AES-256 key.
bool referenceDerivation() { return pbkdf2Block(NID_sha256, static_cast<int>(detail::kMaxFileCost)); }

// A read of the file at `path` that answers `expected`.
std::function<bool()> readAnswering(const std::string& path, CK_RV expected)
{
    return [path, expected] {
        Pkcs12Contents contents;
        const CK_RV rv = readPkcs12(path, "secret", contents);
        if (rv != expected)
            std::fprintf(stderr, "%s answered 0x%lX, not 0x%lX\n", path.c_str(), rv, expected);
        return rv == expected;
    };
}

void printFilesAtTheLimit()
{
    constexpr int kRounds = 5;
    constexpr int kDigests[] = {NID_sha1, NID_sha224, NID_sha256, NID_sha512, NID_sha512_224};
    const BenchFolder folder;
    std::vector<std::function<bool()>> works = {referenceDerivation};
    std::vector<pfx_files::PfxRecipe> recipes;
    for (const int digest : kDigests) {
        recipes.push_back(pfx_files::recipeAtTheLimit(digest));
        works.push_back(readAnswering(
            folder.write(std::string(OBJ_nid2sn(digest)) + ".p12", pfx_files::makePfx(recipes.back())), CKR_OK));
    }
    const std::vector<Spent> spent = bestInTurn(kRounds, works);

    std::printf("\nFiles whose MAC, certificates' safe and key (PBKDF2, AES-256) weigh all a file's derivations\n"
                "may, read by readPkcs12, against %lld iterations of PBKDF2-HMAC-SHA-256 for a 32-byte key\n"
                "(best of %d rounds)\n",
                static_cast<long long>(detail::kMaxFileCost), kRounds);
    std::printf("  %-34s %8s %8s %8s\n", "", "wall s", "CPU s", "x ref");
    std::printf("  %-34s %8.2f %8.2f %8.2f\n", "reference: PBKDF2-HMAC-SHA-256", spent[0].wall, spent[0].cpu, 1.0);
    for (std::size_t i = 0; i < recipes.size(); ++i) {
        const pfx_files::PfxRecipe& recipe = recipes[i];
        char name[64];
        std::snprintf(name, sizeof name, "%s (%lld/%lld/%lld)", OBJ_nid2sn(kDigests[i]),
                      static_cast<long long>(*recipe.macIterations), static_cast<long long>(recipe.encryptedSafes[0]),
                      static_cast<long long>(recipe.keyIterations));
        const Spent& read = spent[i + 1];
        std::printf("  %-34s %8.2f %8.2f %8.2f\n", name, read.wall, read.cpu, read.cpu / spent[0].cpu);
    }
}

// The largest `n` whose file takes at most `bytes` bytes, found from the
// sizes of two smaller ones (a file grows by the same step with each).
pfx_files::Bytes largestFile(const std::function<pfx_files::PfxRecipe(int)>& recipeOf, int probe, std::size_t bytes)
{
    const auto sizeOf = [&](int n) { return static_cast<double>(pfx_files::makePfx(recipeOf(n)).size()); };
    const double base = sizeOf(probe), step = (sizeOf(2 * probe) - base) / probe;
    int n = probe + static_cast<int>((static_cast<double>(bytes) - base) / step);
    pfx_files::Bytes file = pfx_files::makePfx(recipeOf(n));
    while (file.size() > bytes)
        file = pfx_files::makePfx(recipeOf(--n));
    return file;
}

// The largest file the parts' share admits: no file past these bytes is read.
constexpr std::size_t kLargestAdmitted =
    static_cast<std::size_t>(detail::kMaxReadingCost * detail::kWeightScale / detail::kFileByteWeight);
// Files refused for the count of a part are made smaller, so that their
// safes, bags and certificates fit in what is left and their count is what
// refuses them.
constexpr std::size_t kLargestCounted = kLargestAdmitted - 128 * 1024;

CK_RV readFile(const BenchFolder& folder, const pfx_files::Bytes& file)
{
    const std::string path = folder.write("probe.p12", file);
    Pkcs12Contents contents;
    return readPkcs12(path, "secret", contents);
}

// The largest `n` whose file of `withParts(full, n)` is read: found with
// files of few iterations, then confirmed with the full derivations, whose
// counts take a few bytes more.
pfx_files::Bytes largestRead(const std::function<pfx_files::PfxRecipe(pfx_files::PfxRecipe, int)>& withParts,
                             int probe)
{
    const BenchFolder folder;
    const auto cheapReads = [&](int n) { return readFile(folder, pfx_files::makePfx(withParts({}, n))) == CKR_OK; };
    int read = 0, refused = probe;
    while (cheapReads(refused)) {
        read = refused;
        refused *= 2;
    }
    while (refused - read > 1) {
        const int middle = read + (refused - read) / 2;
        (cheapReads(middle) ? read : refused) = middle;
    }
    const pfx_files::PfxRecipe full = pfx_files::recipeAtTheLimit(NID_sha256);
    pfx_files::Bytes file = pfx_files::makePfx(withParts(full, read));
    while (read > 0 && readFile(folder, file) != CKR_OK)
        file = pfx_files::makePfx(withParts(full, --read));
    return file;
}

struct Shape {
    std::string name;
    pfx_files::Bytes file;
    CK_RV expected;
};

// Shapes read carry derivations that weigh all a file's derivations may
// (those of recipeAtTheLimit with SHA-256) beside parts as many or as large as
// the file may hold; shapes refused are as large as a file read may be.
std::vector<Shape> shapes()
{
    using pfx_files::PfxRecipe;
    const PfxRecipe full = pfx_files::recipeAtTheLimit(NID_sha256);
    std::vector<Shape> made;

    const auto withKey = [](pfx_files::Bytes keyInfo) {
        PfxRecipe recipe;
        recipe.plainKeyInfo = std::move(keyInfo);
        return recipe;
    };
    // p, g and x share the file; the RSA key's modulus and private exponent
    // take two fifths each.
    made.push_back({"DSA key, p of 5 Mbit, refused",
                    pfx_files::makePfx(withKey(pfx_files::dsaKeyInfo(kLargestAdmitted / 3 - 4096))),
                    CKR_FUNCTION_FAILED});
    made.push_back(
        {"EC key (P-256), refused", pfx_files::makePfx(withKey(pfx_files::ecKeyInfo())), CKR_FUNCTION_FAILED});
    made.push_back({"RSA key, modulus of 3 Mbit, refused",
                    pfx_files::makePfx(withKey(pfx_files::rsaKeyInfo(kLargestAdmitted / 5 - 4096))),
                    CKR_KEY_SIZE_RANGE});

    // As many safes as a file may have, one iteration each; the MAC takes
    // what they leave of the derivations' share.
    PfxRecipe safes = full;
    safes.encryptedSafes.assign(detail::kMaxPfxSafes - 1, 1);
    safes.keyIterations = 1;
    safes.macIterations =
        (pfx_files::kDerivationBudget - detail::kMaxPfxSafes * pfx_files::weightOf(NID_sha256).hmac) /
        pfx_files::weightOf(NID_sha256).hash;
    safes.largestMadeCount = pfx_files::kLargestMadeCount * 10;
    made.push_back({"16 safes", pfx_files::makePfx(safes), CKR_OK});
    made.push_back({"safes past the limit", largestFile([](int n) {
                        PfxRecipe recipe;
                        recipe.encryptedSafes.assign(static_cast<std::size_t>(n), 1);
                        return recipe;
                    }, 200, kLargestCounted),
                    CKR_FUNCTION_FAILED});

    // One 3DES safe holding all: the slowest cipher over the most bytes. Its
    // PKCS#12 derivation runs three chains of SHA-1, at the weight of PBKDF2's
    // one in the file at the limit.
    made.push_back({"a 3DES safe", largestRead([](PfxRecipe recipe, int kilobytes) {
                        recipe.safeProtection = pfx_files::KeyProtection::Pkcs12TripleDes;
                        recipe.encryptedSafes[0] = recipe.encryptedSafes[0] * pfx_files::weightOf(NID_sha256).hmac /
                                                   (3 * pfx_files::weightOf(NID_sha1).hash);
                        recipe.keyInEncryptedSafe = true;
                        recipe.secretBags = 1;
                        recipe.secretBagBytes = static_cast<std::size_t>(kilobytes) * 1024;
                        return recipe;
                    }, 8),
                    CKR_OK});

    // The bags besides the holder's certificate and the key: secret bags.
    made.push_back({"64 bags", largestRead([](PfxRecipe recipe, int kilobytes) {
                        recipe.secretBags = detail::kMaxPfxBags - 2;
                        recipe.secretBagBytes = static_cast<std::size_t>(kilobytes) * 1024;
                        return recipe;
                    }, 8),
                    CKR_OK});
    made.push_back({"bags past the limit", largestFile([full](int n) {
                        PfxRecipe recipe = full;
                        recipe.secretBags = n;
                        return recipe;
                    }, 1000, kLargestCounted),
                    CKR_FUNCTION_FAILED});

    // The other certificates come before the holder's in its safe, so each
    // is decoded, checked against the key and described.
    const auto beforeTheHolder = [](PfxRecipe& recipe, int certificates) {
        recipe.keyInEncryptedSafe = true;
        recipe.otherCertificates = certificates;
    };
    made.push_back({"32 certificates", largestRead([beforeTheHolder](PfxRecipe recipe, int kilobytes) {
                        beforeTheHolder(recipe, detail::kMaxPfxCertificates - 1);
                        recipe.certificatePadding = static_cast<std::size_t>(kilobytes) * 1024;
                        return recipe;
                    }, 1),
                    CKR_OK});
    made.push_back({"32 certificates of long names", largestRead([beforeTheHolder](PfxRecipe recipe, int entries) {
                        beforeTheHolder(recipe, detail::kMaxPfxCertificates - 1);
                        recipe.certificateNameEntries = entries;
                        return recipe;
                    }, 50),
                    CKR_OK});
    made.push_back({"certificates past the limit", largestFile([full, beforeTheHolder](int n) {
                        PfxRecipe recipe = full;
                        beforeTheHolder(recipe, n);
                        return recipe;
                    }, 100, kLargestCounted),
                    CKR_FUNCTION_FAILED});
    made.push_back({"derivations alone", pfx_files::makePfx(full), CKR_OK});

    // Certificates whose keys cost most to decode: on P-224 with compressed
    // points, OpenSSL's longest square roots among the named curves; DSA,
    // its p as long as the file may make it; and with explicit parameters
    // over a prime of 654 bits, refused wherever they are, in files as large
    // as the walk reads.
    PfxRecipe namedCurves = full;
    beforeTheHolder(namedCurves, 0);
    namedCurves.bagsBeforeTheKey.assign(detail::kMaxPfxCertificates - 1,
                                        pfx_files::certificateBag(pfx_files::compressedEcCertificate("P-224")));
    made.push_back({"32 certificates, P-224 compressed", pfx_files::makePfx(namedCurves), CKR_OK});
    made.push_back({"32 certificates, DSA of the largest p", largestRead([](PfxRecipe recipe, int kilobits) {
                        recipe.keyInEncryptedSafe = true;
                        recipe.bagsBeforeTheKey.assign(
                            detail::kMaxPfxCertificates - 1,
                            pfx_files::certificateBag(pfx_files::dsaCertificate(kilobits * 1024)));
                        return recipe;
                    }, 2),
                    CKR_OK});
    const pfx_files::Bytes explicitPrime = pfx_files::explicitPrimeCertificate();
    PfxRecipe inBags = full;
    inBags.bagsBeforeTheKey.assign(detail::kMaxPfxCertificates - 1, pfx_files::certificateBag(explicitPrime));
    made.push_back({"explicit-prime certificates, refused", pfx_files::makePfx(inBags), CKR_FUNCTION_FAILED});
    beforeTheHolder(inBags, 0);
    made.push_back({"the same in the encrypted safe, refused", pfx_files::makePfx(inBags), CKR_FUNCTION_FAILED});
    made.push_back({"the same in a signedData entry, refused", largestFile([full, &explicitPrime](int n) {
                        PfxRecipe recipe = full;
                        recipe.moreEntries = {pfx_files::signedDataEntry(std::vector(static_cast<std::size_t>(n), explicitPrime))};
                        return recipe;
                    }, 100, kLargestAdmitted),
                    CKR_FUNCTION_FAILED});
    made.push_back({"the same as a signedData authSafe, refused", largestFile([&explicitPrime](int n) {
                        PfxRecipe recipe;
                        recipe.signingCertificates.assign(static_cast<std::size_t>(n), explicitPrime);
                        return recipe;
                    }, 100, kLargestAdmitted),
                    CKR_FUNCTION_FAILED});
    PfxRecipe enveloped = full;
    enveloped.moreEntries = {pfx_files::envelopedDataEntry()};
    made.push_back({"an envelopedData entry, refused", pfx_files::makePfx(enveloped), CKR_FUNCTION_FAILED});

    // Every bag with all the attributes, and all the values, it may have.
    PfxRecipe attributes = full;
    attributes.bagsBeforeTheKey.assign(
        detail::kMaxPfxBags - 2, pfx_files::secretBag(detail::kMaxPfxAttributes, detail::kMaxPfxAttributeValues));
    made.push_back({"64 bags of 16 attributes of 16 values", pfx_files::makePfx(attributes), CKR_OK});

    // The AuthenticatedSafe in parts of one byte, each joined by the walk and
    // by the decoder: its densest encoding. The MAC still covers its bytes.
    made.push_back({"the AuthenticatedSafe in one-byte parts", largestFile([full](int kilobytes) {
                        PfxRecipe recipe = full;
                        recipe.secretBags = 1;
                        recipe.secretBagBytes = static_cast<std::size_t>(kilobytes) * 1024;
                        return recipe;
                    }, 100, kLargestCounted / 3),
                    CKR_OK});
    made.back().file = pfx_files::berForm(made.back().file, 1, false);
    return made;
}

void printShapes()
{
    constexpr int kRounds = 5;
    const std::vector<Shape> files = shapes();
    const BenchFolder folder;
    std::vector<std::function<bool()>> works = {referenceDerivation};
    for (std::size_t i = 0; i < files.size(); ++i)
        works.push_back(
            readAnswering(folder.write("shape" + std::to_string(i) + ".p12", files[i].file), files[i].expected));
    const std::vector<Spent> spent = bestInTurn(kRounds, works);

    std::printf("\nFiles of many or large parts, and keys the token does not take, read by readPkcs12 against\n"
                "%lld iterations of PBKDF2-HMAC-SHA-256 (best of %d rounds); those read carry derivations weighing\n"
                "all that a file's derivations may, those refused are as large as a file read may be\n",
                static_cast<long long>(detail::kMaxFileCost), kRounds);
    std::printf("  %-40s %8s %8s %8s %8s\n", "", "size KB", "wall s", "CPU s", "x ref");
    std::printf("  %-40s %8s %8.2f %8.2f %8.2f\n", "reference: PBKDF2-HMAC-SHA-256", "", spent[0].wall, spent[0].cpu,
                1.0);
    for (std::size_t i = 0; i < files.size(); ++i)
        std::printf("  %-40s %8zu %8.2f %8.2f %8.2f\n", files[i].name.c_str(), files[i].file.size() / 1024,
                    spent[i + 1].wall, spent[i + 1].cpu, spent[i + 1].cpu / spent[0].cpu);
}

// What one certificate of each kind costs the token in a file: the time of
// a file with `n` of them beside the holder's less that of the same file
// without them, over `n`; against what the walk weighs each (its key's
// weight, its bytes as a certificate's and as the file's). As many are put
// in as the parts' share leaves room for, up to a file's 31 besides the
// holder's.
void printCertificates()
{
    constexpr int kRounds = 5;
    constexpr int kUnitIterations = 200'000;
    struct Sample {
        const char* name;
        pfx_files::Bytes der;
    };
    const Sample samples[] = {
        {"RSA-2048", pfx_files::otherCertificate()},
        {"P-256, compressed", pfx_files::compressedEcCertificate("P-256")},
        {"P-224, compressed", pfx_files::compressedEcCertificate("P-224")},
        {"DSA, p of 64 bits", pfx_files::dsaCertificate(64)},
        {"DSA, p of 2048 bits", pfx_files::dsaCertificate(2048)},
        {"DSA, p of 3072 bits", pfx_files::dsaCertificate(3072)},
        {"DSA, p of 64 kbit", pfx_files::dsaCertificate(64 * 1024)},
        {"DSA, p of 720 kbit", pfx_files::dsaCertificate(720 * 1024)},
    };
    const BenchFolder folder;
    std::vector<std::function<bool()>> works = {[] { return pbkdf2Block(NID_sha256, kUnitIterations); },
                                                readAnswering(folder.write("none.p12", pfx_files::makePfx({})), CKR_OK)};
    std::vector<std::int64_t> weights;
    std::vector<int> counts;
    for (const Sample& sample : samples) {
        const detail::CertificateKey* key = detail::certificateKeyOf(sample.der.data(), sample.der.size());
        if (key == nullptr) {
            std::fprintf(stderr, "%s is not read\n", sample.name);
            ok = false;
            return;
        }
        const pfx_files::Bytes bag = pfx_files::certificateBag(sample.der);
        weights.push_back(key->weight + static_cast<std::int64_t>(sample.der.size()) * detail::kCertificateByteWeight +
                          static_cast<std::int64_t>(bag.size()) * detail::kFileByteWeight);
        const std::int64_t room = detail::kMaxReadingCost * detail::kWeightScale * 3 / 4;
        counts.push_back(static_cast<int>(std::clamp<std::int64_t>(room / weights.back(), 1,
                                                                   detail::kMaxPfxCertificates - 1)));
        pfx_files::PfxRecipe recipe;
        recipe.bagsBeforeTheKey.assign(static_cast<std::size_t>(counts.back()), bag);
        works.push_back(readAnswering(folder.write(std::string("c") + std::to_string(works.size()) + ".p12",
                                                   pfx_files::makePfx(recipe)),
                                      CKR_OK));
    }
    const std::vector<Spent> spent = bestInTurn(kRounds, works);
    const double iteration = spent[0].cpu / kUnitIterations;

    std::printf("\nCertificates beside the holder's, read by readPkcs12: what each costs, in iterations of\n"
                "PBKDF2-HMAC-SHA-256, against what it is weighed (best of %d rounds; '!' marks a cost above it)\n",
                kRounds);
    std::printf("  %-24s %8s %6s %10s %10s\n", "", "bytes", "count", "cost", "weight");
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double cost = (spent[i + 2].cpu - spent[1].cpu) / counts[i] / iteration;
        const double weight = static_cast<double>(weights[i]) / detail::kWeightScale;
        std::printf("  %-24s %8zu %6d %10.0f %10.0f%s\n", samples[i].name, samples[i].der.size(), counts[i], cost,
                    weight, cost > weight ? " !" : "");
    }
}

} // namespace

// The shapes' files, for a program of their own to read (softtoken_pfx_load):
// shape01.p12 and on, in the order the third part prints them, with the
// password "secret".
int writeShapes(const std::string& folder)
{
    const std::vector<Shape> files = shapes();
    for (std::size_t i = 0; i < files.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/shape%02zu.p12", i + 1);
        std::ofstream out(folder + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(files[i].file.data()), static_cast<std::streamsize>(files[i].file.size()));
        if (!out) {
            std::fprintf(stderr, "%s%s cannot be written\n", folder.c_str(), name);
            return 1;
        }
        std::printf("%s  %-44s answers 0x%02lX\n", name + 1, files[i].name.c_str(), files[i].expected);
    }
    return 0;
}

// With arguments, only the parts they name: weights, limit, shapes,
// certificates; or `write FOLDER`, which writes the shapes' files there and
// measures nothing.
int main(int argc, char** argv)
{
    if (!detail::contextReady()) {
        std::fprintf(stderr, "no OpenSSL context\n");
        return 1;
    }
    const std::vector<std::string> named(argv + 1, argv + argc);
    if (named.size() == 2 && named[0] == "write")
        return writeShapes(named[1]);
    const auto wanted = [&](const char* part) {
        return named.empty() || std::find(named.begin(), named.end(), part) != named.end();
    };
    if (wanted("weights"))
        printWeights();
    if (wanted("limit"))
        printFilesAtTheLimit();
    if (wanted("shapes"))
        printShapes();
    if (wanted("certificates"))
        printCertificates();
    if (!ok) {
        std::fprintf(stderr, "a derivation or a read failed\n");
        return 1;
    }
    return 0;
}
