// PKCS#12 files that state their own iteration counts: counts real tools
// write are read (600,000 for every part: pfx_import_test, with a file the
// openssl command makes), counts past the limits are refused before their
// derivation runs. The costly files state counts their parts were not made
// with (PfxFiles.h): a reader that ran such a derivation would spend
// minutes on it and then answer CKR_DATA_INVALID (the part does not open),
// so CKR_FUNCTION_FAILED within the child's alarm shows the refusal came
// first.

#include "Crypto.h"
#include "DerivationBudget.h"
#include "PfxFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace softtoken::crypto {
namespace {

using namespace testing;
using pfx_files::KeyProtection;
using pfx_files::kHugeCount;
using pfx_files::PfxRecipe;

// What readPkcs12 answers, asked in a child process that an alarm ends:
// no stated derivation of these files may run, and one that did would take
// minutes. -1 when the child did not answer.
long readInChild(const std::string& path, const std::string& password)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);
        Pkcs12Contents contents;
        _exit(static_cast<int>(readPkcs12(path, password, contents)));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "the read was ended by signal " << WTERMSIG(status)
                      << (WTERMSIG(status) == SIGALRM ? ": a derivation ran" : "");
        return -1;
    }
    return WEXITSTATUS(status);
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
        {"one past the limit", with([](PfxRecipe& r) { r.keyIterations = detail::kMaxIterations + 1; })},
        // Real counts each, but more than a file may spend in all: the second
        // safe is refused before it is derived (and would open).
        {"the whole file past its limit", with([](PfxRecipe& r) {
             r.encryptedSafes = {detail::kMaxIterations, detail::kMaxIterations};
         })},
        {"scrypt", with([](PfxRecipe& r) { r.keyProtection = KeyProtection::Pbes2Scrypt; })},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("costly.p12");
        writeFile(path, pfx_files::makePfx(c.recipe));
        EXPECT_EQ(readInChild(path, c.password), static_cast<long>(c.expected));
    }
}

TEST(PfxCosts, CountsRealToolsWriteAreRead)
{
    const Case cases[] = {
        {"OpenSSL's defaults", PfxRecipe{}, "secret", CKR_OK},
        {"the key at the limit", with([](PfxRecipe& r) { r.keyIterations = detail::kMaxIterations; }), "secret",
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

} // namespace
} // namespace softtoken::crypto
