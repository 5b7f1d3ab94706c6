// PKCS#12 files that state their own iteration counts: counts real tools
// write are read (600,000 for every part: pfx_import_test, with a file the
// openssl command makes), files whose derivations weigh all that a file's may
// are read within about the time it stands for, and files past it are
// refused before the derivation that would pass it runs. The costly files
// state counts their parts were not made with (PfxFiles.h): a reader that
// ran such a derivation would spend its time on it and then answer
// CKR_DATA_INVALID (the part does not open), so CKR_FUNCTION_FAILED shows
// the refusal came first. Files of more or larger parts than a file may
// hold are refused before those parts are worked on, and keys the token
// does not take before they are decoded.

#include "Crypto.h"
#include "DerivationBudget.h"
#include "PfxAtTheLimit.h"
#include "PfxCertificates.h"
#include "PfxFiles.h"
#include "PfxKey.h"
#include "PfxParts.h"
#include "TestSupport.h"
#include "TimeScale.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace softtoken::crypto {
namespace {

using namespace testing;
using pfx_files::KeyProtection;
using pfx_files::kHugeCount;
using pfx_files::PfxRecipe;
using pfx_files::weightOf;

// What readPkcs12 answers, asked in a child process that an alarm ends:
// no stated derivation of these files may run, and one that did would take
// minutes (hours under the sanitizers, whose runtime slows OpenSSL's
// derivations about six times). The alarm stretches like every wait of the
// suite, as a read at the budget on a loaded machine takes its time too.
// `rv` is -1 when the child did not answer.
struct ChildRead {
    long rv = -1;
    long long processorMs = 0; // the child's user and system time
};

ChildRead readInChild(const std::string& path, const std::string& password)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(static_cast<unsigned>(guitest::Stretched(30'000) / 1000));
        Pkcs12Contents contents;
        _exit(static_cast<int>(readPkcs12(path, password, contents)));
    }
    int status = 0;
    rusage usage{};
    ChildRead read;
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return read;
    read.processorMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "the read was ended by signal " << WTERMSIG(status)
                      << (WTERMSIG(status) == SIGALRM ? ": a derivation or a key's decoding ran" : "");
        return read;
    }
    read.rv = WEXITSTATUS(status);
    return read;
}

// What 2,000,000 iterations of PBKDF2-HMAC-SHA-256 cost on a quiet machine
// (about 0.5 s of processor time on the build machine, up to about 1 s on
// slower ones), with room: no read may cost more, stretched for the sanitizer
// build (2.9 s there) and a loaded machine. It is the read's processor time
// that is bounded, what the file costs: on a busy machine the read also
// waits for its turns, and a read that hangs is ended by the child's alarm.
constexpr int kQuietBoundMs = 2000;

void expectReadWithinTheBound(const std::string& path, const std::string& password, CK_RV expected)
{
    const ChildRead read = readInChild(path, password);
    EXPECT_EQ(read.rv, static_cast<long>(expected));
    EXPECT_LE(read.processorMs, guitest::Stretched(kQuietBoundMs)) << "the read cost " << read.processorMs << " ms";
}

struct Case {
    const char* name;
    PfxRecipe recipe;
    std::string password = "secret";
    CK_RV expected = CKR_FUNCTION_FAILED;
};

PfxRecipe with(void (*change)(PfxRecipe&))
{
    PfxRecipe recipe;
    change(recipe);
    return recipe;
}

TEST(PfxCosts, CountsPastTheLimitsAreRefusedBeforeTheyRun)
{
    const Case cases[] = {
        {"huge MAC count", with([](PfxRecipe& r) { r.macIterations = kHugeCount; })},
        // A MAC check that ran would tell a wrong password.
        {"huge MAC count, wrong password", with([](PfxRecipe& r) { r.macIterations = kHugeCount; }), "wrong"},
        {"huge count of the certificates' safe", with([](PfxRecipe& r) { r.encryptedSafes = {kHugeCount}; })},
        {"huge PBKDF2 count of the key bag", with([](PfxRecipe& r) { r.keyIterations = kHugeCount; })},
        {"huge PKCS#12 count of the key bag", with([](PfxRecipe& r) {
             r.keyProtection = KeyProtection::Pkcs12TripleDes;
             r.keyIterations = kHugeCount;
         })},
        {"huge count of a key bag inside an encrypted safe", with([](PfxRecipe& r) {
             r.keyInEncryptedSafe = true;
             r.keyIterations = kHugeCount;
         })},
        {"a key past the whole budget on its own",
         with([](PfxRecipe& r) { r.keyIterations = detail::kMaxDerivationCost + 1; })},
        {"two safes past the budget together", with([](PfxRecipe& r) {
             r.encryptedSafes = {1'000'000, 1'000'000};
             r.largestMadeCount = 2;
         })},
        {"scrypt", with([](PfxRecipe& r) { r.keyProtection = KeyProtection::Pbes2Scrypt; })},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("costly.p12");
        writeFile(path, pfx_files::makePfx(c.recipe));
        EXPECT_EQ(readInChild(path, c.password).rv, static_cast<long>(c.expected));
    }
}

TEST(PfxCosts, CountsRealToolsWriteAreRead)
{
    const Case cases[] = {
        {"OpenSSL's defaults", PfxRecipe{}, "secret", CKR_OK},
        {"a key of a million iterations", with([](PfxRecipe& r) { r.keyIterations = 1'000'000; }), "secret",
         CKR_OK},
        {"a 3DES key inside the certificates' safe", with([](PfxRecipe& r) {
             r.keyProtection = KeyProtection::Pkcs12TripleDes;
             r.keyInEncryptedSafe = true;
         }),
         "secret", CKR_OK},
        {"a wrong password", PfxRecipe{}, "wrong", CKR_DATA_INVALID},
        {"a wrong password without a MAC", with([](PfxRecipe& r) { r.macIterations.reset(); }), "wrong",
         CKR_DATA_INVALID},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("real.p12");
        writeFile(path, pfx_files::makePfx(c.recipe));
        Pkcs12Contents contents;
        ASSERT_EQ(readPkcs12(path, c.password, contents), c.expected);
        if (c.expected == CKR_OK) {
            EXPECT_EQ(contents.certificate.at(CKA_LABEL), bytesOf("Holder"));
            EXPECT_EQ(contents.privateKey.at(CKA_MODULUS), contents.publicKey.at(CKA_MODULUS));
        }
    }
}

// A derivation of a file (its third or fourth) passes the budget. Where the
// file shows it before its password is tried, nothing runs; where it is a
// key inside an encrypted safe, found once the safe is decrypted, it does
// not run.
TEST(PfxCosts, AFileIsRefusedBeforeTheDerivationThatWouldPassTheBudget)
{
    const Case cases[] = {
        {"three derivations of 999,999", with([](PfxRecipe& r) {
             r.macIterations = 999'999;
             r.encryptedSafes = {999'999};
             r.keyIterations = 999'999;
             r.largestMadeCount = 2;
         })},
        // 900,000 iterations of HMAC-SHA-512 weigh 2,160,000.
        {"a key found in the decrypted safe past what is left", with([](PfxRecipe& r) {
             r.digest = NID_sha512;
             r.encryptedSafes = {100'000};
             r.keyInEncryptedSafe = true;
             r.keyIterations = 800'000;
             r.largestMadeCount = 100'000;
         })},
        // What is left keeps the second safe's share: the key alone would fit.
        {"a key found in the first safe past what the second leaves", with([](PfxRecipe& r) {
             r.encryptedSafes = {100'000, 1'000'000};
             r.keyInEncryptedSafe = true;
             r.keyIterations = 950'000;
             r.largestMadeCount = 100'000;
         })},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("third.p12");
        writeFile(path, pfx_files::makePfx(c.recipe));
        expectReadWithinTheBound(path, c.password, c.expected);
    }
}

// Decoding a DSA key computes g^x mod p: with p and x of 64 kbit, about two
// minutes, which the child's alarm would end. The count of keys decoded
// shows the EC and the long RSA key never reached the decoder either.
TEST(PfxCosts, OnlyRsaKeysTheTokenTakesAreDecoded)
{
    const struct {
        const char* name;
        pfx_files::Bytes keyInfo;
        CK_RV expected;
    } cases[] = {
        {"DSA, p of 64 kbit", pfx_files::dsaKeyInfo(8192), CKR_FUNCTION_FAILED},
        {"EC, P-256", pfx_files::ecKeyInfo(), CKR_FUNCTION_FAILED},
        {"RSA, modulus of 8 kbit", pfx_files::rsaKeyInfo(1024), CKR_KEY_SIZE_RANGE},
    };
    TempDir dir;
    const std::string path = dir.file("key.p12");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PfxRecipe recipe;
        recipe.plainKeyInfo = c.keyInfo;
        writeFile(path, pfx_files::makePfx(recipe));
        ASSERT_EQ(readInChild(path, "secret").rv, static_cast<long>(c.expected));
        const std::uint64_t decoded = detail::pfxKeysDecoded();
        Pkcs12Contents contents;
        EXPECT_EQ(readPkcs12(path, "secret", contents), c.expected);
        EXPECT_EQ(detail::pfxKeysDecoded(), decoded);
    }
    // The count does move for a key the token takes.
    writeFile(path, pfx_files::makePfx(PfxRecipe{}));
    const std::uint64_t decoded = detail::pfxKeysDecoded();
    Pkcs12Contents contents;
    EXPECT_EQ(readPkcs12(path, "secret", contents), CKR_OK);
    EXPECT_EQ(detail::pfxKeysDecoded(), decoded + 1);
}

// Files at a limit of their parts are read; past it, they are refused
// before the work the parts cost. Those past it are read with a wrong
// password and no MAC: the first derivation that ran would answer
// CKR_DATA_INVALID, so CKR_FUNCTION_FAILED shows the parts were refused
// before any. Parts inside an encrypted safe are only seen once it is
// decrypted, with the right password; a reader without the limits would read
// that file.
TEST(PfxCosts, FilesOfTooManyOrTooLargePartsAreRefusedBeforeTheirWork)
{
    using detail::kMaxPfxBags;
    using detail::kMaxPfxCertificates;
    using detail::kMaxPfxSafes;
    const auto parts = [](void (*add)(PfxRecipe&, int), int n) {
        PfxRecipe recipe;
        recipe.macIterations.reset();
        add(recipe, n);
        return recipe;
    };
    // One plain safe holds the key, one encrypted safe the holder's certificate.
    const auto safes = [](PfxRecipe& r, int n) { r.encryptedSafes.assign(static_cast<std::size_t>(n - 1), 1); };
    const auto bags = [](PfxRecipe& r, int n) { r.secretBags = n - 2; };
    const auto certificates = [](PfxRecipe& r, int n) { r.otherCertificates = n - 1; };
    const auto sealedCertificates = [](PfxRecipe& r, int n) {
        r.keyInEncryptedSafe = true;
        r.otherCertificates = n - 1;
    };
    const auto kilobytesOfBag = [](PfxRecipe& r, int n) {
        r.secretBags = 1;
        r.secretBagBytes = static_cast<std::size_t>(n) * 1024;
    };
    const auto sealedKilobytes = [](PfxRecipe& r, int n) {
        r.keyInEncryptedSafe = true;
        r.secretBags = 1;
        r.secretBagBytes = static_cast<std::size_t>(n) * 1024;
    };
    const auto kilobytesOfCertificate = [](PfxRecipe& r, int n) {
        r.otherCertificates = 1;
        r.certificatePadding = static_cast<std::size_t>(n) * 1024;
    };
    const struct {
        const char* name;
        PfxRecipe atTheLimit;
        PfxRecipe past;
        std::string pastPassword = "wrong";
    } cases[] = {
        {"safes", parts(safes, kMaxPfxSafes), parts(safes, kMaxPfxSafes + 1)},
        // Past the limit in the plain safe alone: the holder's certificate
        // counts only once its safe is decrypted.
        {"bags", parts(bags, kMaxPfxBags), parts(bags, kMaxPfxBags + 2)},
        {"certificates", parts(certificates, kMaxPfxCertificates), parts(certificates, kMaxPfxCertificates + 2)},
        {"certificates in the encrypted safe", parts(sealedCertificates, kMaxPfxCertificates),
         parts(sealedCertificates, kMaxPfxCertificates + 1), "secret"},
        // A fifth of what decoding may weigh, and past all of it.
        {"a large file", parts(kilobytesOfBag, 500), parts(kilobytesOfBag, 3000)},
        {"a large certificate", parts(kilobytesOfCertificate, 50), parts(kilobytesOfCertificate, 500)},
        // Decrypting weighs more than reading.
        {"a large encrypted safe", parts(sealedKilobytes, 200), parts(sealedKilobytes, 1000)},
    };
    TempDir dir;
    const std::string path = dir.file("parts.p12");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, pfx_files::makePfx(c.atTheLimit));
        Pkcs12Contents contents;
        EXPECT_EQ(readPkcs12(path, "secret", contents), CKR_OK);
        writeFile(path, pfx_files::makePfx(c.past));
        EXPECT_EQ(readPkcs12(path, c.pastPassword, contents), CKR_FUNCTION_FAILED);
    }
}

// Parts that OpenSSL's decoders would pay for far beyond their weight, or
// that the token cannot use, refused before any decoder sees them; and
// attributes and bags of bags at their bounds, read. The certificates are
// EC with explicit parameters (PfxFiles.h): sixteen decoded would cost about
// eight seconds, past the bound of the child's processor time, wherever in
// the file they are; the count of certificates decoded shows that none of
// those in bags was (the file's own, read, moves it by one). DSA
// certificates, whose decoding computes nothing however long their p, are
// decoded, within the bound.
TEST(PfxCosts, CostlyOrUnusablePartsAreRefusedBeforeTheyAreDecoded)
{
    using detail::kMaxPfxAttributes;
    using detail::kMaxPfxAttributeValues;
    using detail::kMaxPfxBagNesting;
    const std::vector<pfx_files::Bytes> costly(16, pfx_files::explicitPrimeCertificate());
    const std::vector<pfx_files::Bytes> costlyBags(costly.size(), pfx_files::certificateBag(costly.front()));
    const auto beforeTheKey = [](std::vector<pfx_files::Bytes> bags, bool sealed = false) {
        PfxRecipe recipe;
        recipe.bagsBeforeTheKey = std::move(bags);
        recipe.keyInEncryptedSafe = sealed;
        return recipe;
    };
    PfxRecipe signedEntry, signedAuthSafe, envelopedEntry;
    signedEntry.moreEntries = {pfx_files::signedDataEntry(costly)};
    signedAuthSafe.signingCertificates = costly;
    envelopedEntry.moreEntries = {pfx_files::envelopedDataEntry()};
    const struct {
        const char* name;
        PfxRecipe recipe;
        CK_RV expected;
        std::uint64_t besidesTheHolders = 0; // certificates decoded besides the file's own
    } cases[] = {
        {"EC explicit-prime certificates in certificate bags", beforeTheKey(costlyBags), CKR_FUNCTION_FAILED},
        {"the same in an encrypted safe", beforeTheKey(costlyBags, true), CKR_FUNCTION_FAILED},
        {"the same in a signedData entry", signedEntry, CKR_FUNCTION_FAILED},
        {"the same in a signedData authSafe", signedAuthSafe, CKR_FUNCTION_FAILED},
        {"an envelopedData entry", envelopedEntry, CKR_FUNCTION_FAILED},
        {"attributes at their bound",
         beforeTheKey(std::vector(2, pfx_files::secretBag(kMaxPfxAttributes, kMaxPfxAttributeValues))), CKR_OK},
        {"one attribute past it", beforeTheKey({pfx_files::secretBag(kMaxPfxAttributes + 1, 1)}),
         CKR_FUNCTION_FAILED},
        {"one attribute value past it", beforeTheKey({pfx_files::secretBag(1, kMaxPfxAttributeValues + 1)}),
         CKR_FUNCTION_FAILED},
        {"bags of bags at their bound", beforeTheKey({pfx_files::bagOfBags(kMaxPfxBagNesting)}), CKR_OK},
        {"bags of bags one past it", beforeTheKey({pfx_files::bagOfBags(kMaxPfxBagNesting + 1)}),
         CKR_FUNCTION_FAILED},
        {"DSA certificates, p of 32 kbit",
         beforeTheKey(std::vector(16, pfx_files::certificateBag(pfx_files::dsaCertificate(32 * 1024)))), CKR_OK, 16},
    };
    TempDir dir;
    const std::string path = dir.file("shape.p12");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, pfx_files::makePfx(c.recipe));
        expectReadWithinTheBound(path, "secret", c.expected);
        if (::testing::Test::HasFailure())
            continue; // a decoding that ran once would run again here
        const std::uint64_t decoded = detail::pfxCertificatesDecoded();
        Pkcs12Contents contents;
        EXPECT_EQ(readPkcs12(path, "secret", contents), c.expected);
        EXPECT_EQ(detail::pfxCertificatesDecoded(), decoded + (c.expected == CKR_OK ? 1 + c.besidesTheHolders : 0));
    }
}

// Files in the BER forms some platforms export (indefinite lengths, strings
// in parts, within the AuthenticatedSafe and the safes too) are read like
// their DER. Without a MAC: the MAC covers the AuthenticatedSafe's bytes.
TEST(PfxCosts, FilesInBerFormAreRead)
{
    PfxRecipe plainKey, sealedKey;
    plainKey.macIterations.reset();
    plainKey.otherCertificates = 1;
    plainKey.bagsBeforeTheKey = {pfx_files::secretBag(2, 1)};
    sealedKey = plainKey;
    sealedKey.keyInEncryptedSafe = true;
    TempDir dir;
    for (const PfxRecipe& recipe : {plainKey, sealedKey}) {
        SCOPED_TRACE(recipe.keyInEncryptedSafe ? "key in the encrypted safe" : "key in a plain safe");
        const pfx_files::Bytes der = pfx_files::makePfx(recipe), ber = pfx_files::berForm(der);
        ASSERT_NE(ber, der);
        const std::string path = dir.file("ber.p12");
        writeFile(path, ber);
        Pkcs12Contents fromDer, fromBer;
        ASSERT_EQ(readPkcs12(path, "secret", fromBer), CKR_OK);
        writeFile(path, der);
        ASSERT_EQ(readPkcs12(path, "secret", fromDer), CKR_OK);
        EXPECT_EQ(fromBer.certificate, fromDer.certificate);
        EXPECT_EQ(fromBer.privateKey, fromDer.privateKey);
        ASSERT_EQ(fromBer.chain.size(), 1u);
        EXPECT_EQ(fromBer.chain, fromDer.chain);
    }
}

// A file whose derivations weigh all they may, with each digest a file
// may use, and the same file one iteration past it.
struct AtTheLimit {
    const char* name;
    int digest;
    // Made by `openssl pkcs12 -export` with these options, every part with
    // the same count, one iteration of all three weighing `weight`; with
    // none, by recipeAtTheLimit(digest), which the command cannot write
    // (its PBKDF2 is HMAC-SHA-256's).
    std::vector<std::string> openssl = {};
    std::int64_t weight = 0;
};

std::ostream& operator<<(std::ostream& out, const AtTheLimit& file) { return out << file.name; }

std::vector<AtTheLimit> filesAtTheLimit()
{
    const auto hash = [](int digest) { return std::int64_t{weightOf(digest).hash}; };
    const auto hmac = [](int digest) { return std::int64_t{weightOf(digest).hmac}; };
    return {
        {"Sha1", NID_sha1},
        {"Sha224", NID_sha224},
        {"Sha384", NID_sha384},
        {"Sha512", NID_sha512},
        {"Sha512_224", NID_sha512_224},
        {"Sha512_256", NID_sha512_256},
        {"Sha256", NID_sha256, {"-macalg", "sha256"}, hash(NID_sha256) + 2 * hmac(NID_sha256)},
        // Three chains for the key and the certificates' safe each: two for
        // the 3DES key, one for the IV.
        {"Sha1TripleDes",
         NID_sha1,
         {"-legacy", "-macalg", "sha1", "-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES"},
         hash(NID_sha1) * (1 + 2 * 3)},
        {"Md5Des",
         NID_md5,
         {"-legacy", "-macalg", "md5", "-keypbe", "PBE-MD5-DES", "-certpbe", "PBE-MD5-DES"},
         hash(NID_md5) * 3},
    };
}

class PfxAtTheLimit : public ::testing::TestWithParam<AtTheLimit> {};

TEST_P(PfxAtTheLimit, IsReadAndOneIterationMoreIsRefused)
{
    const AtTheLimit& file = GetParam();
    TempDir dir;
    const std::string at = dir.file("at.p12"), past = dir.file("past.p12");
    if (file.openssl.empty()) {
        const PfxRecipe recipe = pfx_files::recipeAtTheLimit(file.digest);
        PfxRecipe onePast = recipe;
        ++onePast.keyIterations;
        onePast.largestMadeCount = 2;
        writeFile(at, pfx_files::makePfx(recipe));
        writeFile(past, pfx_files::makePfx(onePast));
    } else {
        ASSERT_EQ(runOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                              "cert.pem", "-subj", "/CN=Holder", "-days", "2"},
                             dir)
                      .exitCode,
                  0);
        const std::int64_t count = pfx_files::kDerivationBudget / file.weight;
        for (const auto& [path, iterations] : {std::pair{at, count}, std::pair{past, count + 1}}) {
            std::vector<std::string> arguments = {"pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem",
                                                  "-out", path, "-passout", "pass:secret", "-iter",
                                                  std::to_string(iterations)};
            arguments.insert(arguments.end(), file.openssl.begin(), file.openssl.end());
            const CommandResult made = runOpenssl(arguments, dir);
            ASSERT_EQ(made.exitCode, 0) << made.errors;
        }
    }
    {
        SCOPED_TRACE("at the limit");
        expectReadWithinTheBound(at, "secret", CKR_OK);
    }
    {
        SCOPED_TRACE("one iteration past it");
        expectReadWithinTheBound(past, "secret", CKR_FUNCTION_FAILED);
    }
}

INSTANTIATE_TEST_SUITE_P(EachDigest, PfxAtTheLimit, ::testing::ValuesIn(filesAtTheLimit()),
                         [](const ::testing::TestParamInfo<AtTheLimit>& info) { return std::string(info.param.name); });

} // namespace
} // namespace softtoken::crypto
