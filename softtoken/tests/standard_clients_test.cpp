// Standard PKCS#11 clients against our module, each on a fresh token folder
// and each result checked with OpenSSL: pkcs11-tool (with its own self-test),
// p11tool, OpenSSL through its PKCS#11 engine, and NSS.
#include "TokenFixture.h"

#include <dlfcn.h>
#include <filesystem>

namespace softtoken::testing {
namespace {

// Both PINs go to the clients on their command lines or in a file, so nothing stops to ask for
// one. The user PIN has to differ from the wrong one tried in the first test.
constexpr const char* kSoPin = "12345678";
constexpr const char* kUserPin = "4321";

// Works with two folders: folder_ from the base fixture holds the token, and work_ takes the files
// the clients read and write, so that no client file lands among the token's own.
class StandardClientsTest : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        work_ = makeTempFolder("vexotoken-clients-");
    }
    // Undoes SetUp in reverse: the clients' files go first, then what the base fixture set up.
    void TearDown() override {
        removeTree(work_);
        TokenTest::TearDown();
    }

    std::string modulePath() const { return programFolder() + "/vexopkcs11.so"; }
    // The module runs inside each client's process, so the folder to use has to reach it through
    // that client's environment.
    std::vector<std::string> tokenEnvironment() const { return {"VEXOTOKEN_DIR=" + folder_}; }

    // Takes its list by value and puts the program and module in front: {"--list-slots"} runs as
    // pkcs11-tool --module <path> --list-slots.
    ProgramResult tool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"pkcs11-tool", "--module", modulePath()});
        return runProgram(arguments, tokenEnvironment());
    }
    // Adds the token folder to whatever environment the caller gives. Only the calls that go
    // through the engine also name the module there; the others work on plain files, without the
    // token.
    ProgramResult openssl(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
        arguments.insert(arguments.begin(), "openssl");
        environment.push_back("VEXOTOKEN_DIR=" + folder_);
        return runProgram(arguments, environment);
    }

    // Initializes the token with pkcs11-tool, sets the User PIN and, with a
    // key size, generates an RSA pair with id 42 labelled "client key".
    void prepareToken(const std::string& label, const std::string& keyType) {
        // The order matters: the first step sets the SO PIN that the second logs in with, and the
        // second sets the User PIN that key generation needs.
        std::vector<std::vector<std::string>> steps{
            {"--init-token", "--label", label, "--so-pin", kSoPin},
            {"--init-pin", "--login", "--login-type", "so", "--so-pin", kSoPin, "--pin", kUserPin},
        };
        if (!keyType.empty())
            steps.push_back({"--login", "--pin", kUserPin, "--keypairgen", "--key-type", keyType, "--id", "42",
                             "--label", "client key"});
        // A failed step ends this helper only, not the test that called it, so later failures in
        // the same test may just follow from the first one reported here.
        for (const auto& step : steps) {
            const ProgramResult result = tool(step);
            ASSERT_EQ(result.exitCode, 0) << step[0] << ": " << result.output;
        }
    }

    // The public half of the pair with id 42, as PEM, read through pkcs11-tool.
    std::string exportPublicKey() {
        // pkcs11-tool writes the key as DER, while the OpenSSL commands that use it here read PEM,
        // hence the conversion. Each call writes the same two files over again.
        const std::string der = work_ + "/public.der", pem = work_ + "/public.pem";
        const ProgramResult reading = tool({"--read-object", "--type", "pubkey", "--id", "42", "--output-file", der});
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot stand in
        // a function that returns one.
        EXPECT_EQ(reading.exitCode, 0) << reading.output;
        const ProgramResult converted = openssl({"pkey", "-pubin", "-inform", "DER", "-in", der, "-out", pem});
        EXPECT_EQ(converted.exitCode, 0) << converted.output;
        return pem;
    }

    std::string writeFile(const std::string& name, const std::string& content) {
        const std::string path = work_ + "/" + name;
        // The path and the content reach the shell as $0 and $1, not as part of the script, so
        // quotes or percent signs in them are not interpreted. printf '%s' adds no line break:
        // "sign me" makes a file of exactly 7 bytes.
        EXPECT_EQ(runProgram({"sh", "-c", "printf '%s' \"$1\" > \"$0\"", path, content}).exitCode, 0);
        return path;
    }

    std::string work_;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(StandardClientsTest, Pkcs11ToolInitLoginGenerateSignVerify) {
    // Listed before prepareToken, since only an untouched token shows as uninitialized.
    const ProgramResult listed = tool({"--list-slots"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(contains(listed.output, "Vexo Virtual Reader 0")) << listed.output;
    EXPECT_TRUE(contains(listed.output, "uninitialized")) << listed.output;

    prepareToken("Client Token", "rsa:2048");
    const std::string data = writeFile("data.txt", "sign me"), signature = work_ + "/data.sig";
    // SHA256-RSA-PKCS covers hashing and signing in one mechanism, so the input is the data
    // itself. OpenSSL below hashes the same file again and needs only the exported public key.
    const ProgramResult signing = tool({"--login", "--pin", kUserPin, "--sign", "--mechanism", "SHA256-RSA-PKCS",
                                        "--id", "42", "--input-file", data, "--output-file", signature});
    ASSERT_EQ(signing.exitCode, 0) << signing.output;
    const ProgramResult verified =
        openssl({"dgst", "-sha256", "-verify", exportPublicKey(), "-signature", signature, data});
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_TRUE(contains(verified.output, "Verified OK")) << verified.output;

    const ProgramResult wrongPin = tool({"--login", "--pin", "9999", "--list-objects"});
    EXPECT_NE(wrongPin.exitCode, 0) << "a wrong PIN must not get in";
}

TEST_F(StandardClientsTest, Pkcs11ToolSelfTestPasses) {
    prepareToken("Self Test", "rsa:2048");
    const ProgramResult tested = tool({"--login", "--pin", kUserPin, "--test"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    // The exit code alone is not relied on: the self-test's own closing words must be there too.
    EXPECT_TRUE(contains(tested.output, "No errors")) << tested.output;
    // Its signatures were checked by pkcs11-tool itself with OpenSSL; ours too:
    // one more made the same way, verified outside the token.
    const std::string data = writeFile("data.txt", "after the self-test"), signature = work_ + "/data.sig";
    ASSERT_EQ(tool({"--login", "--pin", kUserPin, "--sign", "--mechanism", "SHA1-RSA-PKCS", "--id", "42",
                    "--input-file", data, "--output-file", signature})
                  .exitCode,
              0);
    EXPECT_EQ(openssl({"dgst", "-sha1", "-verify", exportPublicKey(), "-signature", signature, data}).exitCode, 0);
}

// Uses a 1024-bit key, so the key size in the expected listing is one that this test chose.
TEST_F(StandardClientsTest, P11toolListsTokenAndObjects) {
    prepareToken("Listed", "rsa:1024");
    const std::string provider = "--provider=" + modulePath();
    const ProgramResult tokens = runProgram({"p11tool", provider, "--list-tokens"}, tokenEnvironment());
    ASSERT_EQ(tokens.exitCode, 0) << tokens.output;
    EXPECT_TRUE(contains(tokens.output, "Label: Listed")) << tokens.output;
    EXPECT_TRUE(contains(tokens.output, "Model: Vexo5-64")) << tokens.output;
    // The PIN is given as an option so that p11tool does not prompt, and the token is picked by
    // the label prepareToken gave it.
    const ProgramResult objects = runProgram(
        {"p11tool", provider, "--login", std::string("--set-pin=") + kUserPin, "--list-all", "pkcs11:token=Listed"},
        tokenEnvironment());
    ASSERT_EQ(objects.exitCode, 0) << objects.output;
    EXPECT_TRUE(contains(objects.output, "Public key (RSA-1024)")) << objects.output;
    EXPECT_TRUE(contains(objects.output, "Private key (RSA-1024)")) << objects.output;
    // The public key p11tool exports is the one OpenSSL reads from the token.
    const ProgramResult exported = runProgram(
        {"p11tool", provider, "--login", std::string("--set-pin=") + kUserPin, "--export-pubkey",
         "pkcs11:token=Listed;object=client%20key;type=public"},
        tokenEnvironment());
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    const std::string fromP11tool = writeFile("p11tool.pem", exported.output);
    // Both keys are turned into DER by the same command, so text around the PEM block or another
    // line layout cannot make equal keys look different.
    const ProgramResult ours = openssl({"pkey", "-pubin", "-in", exportPublicKey(), "-outform", "DER"});
    const ProgramResult theirs = openssl({"pkey", "-pubin", "-in", fromP11tool, "-outform", "DER"});
    // Checked before the comparison: two conversions that failed alike could otherwise print equal
    // text and pass.
    ASSERT_EQ(theirs.exitCode, 0) << theirs.output;
    EXPECT_EQ(ours.output, theirs.output);
}

TEST_F(StandardClientsTest, OpensslEngineSignsAndSignsACertificateRequest) {
    prepareToken("Engine", "rsa:2048");
    // Tells the OpenSSL engine which PKCS#11 module to load.
    const std::vector<std::string> engine{"PKCS11_MODULE_PATH=" + modulePath()};
    // A PKCS#11 URI: the blank in the label "client key" is written %20, and pin-value hands over
    // the PIN so that the engine need not ask.
    const std::string key = std::string("pkcs11:token=Engine;object=client%20key;type=private;pin-value=") + kUserPin;
    const std::string publicKey = exportPublicKey();

    const std::string data = writeFile("data.txt", "signed through the engine");
    const std::string digest = work_ + "/data.sha256", signature = work_ + "/data.sig";
    // pkeyutl signs the digest it is given, so the raw 32-byte SHA-256 value is made first. The
    // option digest:sha256 then has it wrapped with the hash's identifier before padding, as
    // PKCS#1 v1.5 requires.
    ASSERT_EQ(openssl({"dgst", "-sha256", "-binary", "-out", digest, data}).exitCode, 0);
    const ProgramResult signing = openssl({"pkeyutl", "-engine", "pkcs11", "-keyform", "engine", "-sign", "-inkey",
                                           key, "-pkeyopt", "digest:sha256", "-in", digest, "-out", signature},
                                          engine);
    ASSERT_EQ(signing.exitCode, 0) << signing.output;
    // Verifies without the engine, from the exported public key alone.
    const ProgramResult verified = openssl({"pkeyutl", "-verify", "-pubin", "-inkey", publicKey, "-pkeyopt",
                                            "digest:sha256", "-in", digest, "-sigfile", signature});
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_TRUE(contains(verified.output, "Signature Verified Successfully")) << verified.output;

    const std::string request = work_ + "/request.pem";
    const ProgramResult requested = openssl({"req", "-new", "-engine", "pkcs11", "-keyform", "engine", "-key", key,
                                             "-subj", "/CN=Vexo engine test", "-sha256", "-out", request},
                                            engine);
    ASSERT_EQ(requested.exitCode, 0) << requested.output;
    // A certificate request is signed with its own key, so this proves that signature and content
    // fit together, but not whose key it is. The comparison below settles that.
    const ProgramResult checked = openssl({"req", "-in", request, "-verify", "-noout"});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_TRUE(contains(checked.output, "verify OK")) << checked.output;
    // The request carries the token's key, not one OpenSSL made up.
    const ProgramResult requestKey = openssl({"req", "-in", request, "-pubkey", "-noout"});
    // Passing the exported key through OpenSSL once more prints it in the same PEM form as the key
    // taken from the request.
    const ProgramResult tokenKey = openssl({"pkey", "-pubin", "-in", publicKey});
    EXPECT_EQ(requestKey.output, tokenKey.output);
}

TEST_F(StandardClientsTest, NssAddsTheModuleAndListsItsCertificates) {
    prepareToken("NSS Token", "");
    // A certificate made by OpenSSL, written to the token by pkcs11-tool.
    const std::string keyFile = work_ + "/cert.key", certificate = work_ + "/cert.pem", der = work_ + "/cert.der";
    // -nodes leaves the key file unencrypted, so there is no passphrase prompt. Only the
    // certificate goes to the token; the key stays in work_.
    ASSERT_EQ(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyFile, "-subj",
                       "/CN=Vexo NSS test", "-days", "30", "-out", certificate})
                  .exitCode,
              0);
    ASSERT_EQ(openssl({"x509", "-in", certificate, "-outform", "DER", "-out", der}).exitCode, 0);
    // The label given here returns below as the certificate's NSS nickname, "NSS Token:nss cert",
    // with the token's label in front.
    const ProgramResult written = tool({"--login", "--pin", kUserPin, "--write-object", der, "--type", "cert",
                                        "--label", "nss cert", "--id", "07"});
    ASSERT_EQ(written.exitCode, 0) << written.output;

    // The prefix "sql:" selects NSS's SQLite database format; the folder is made before certutil
    // fills it.
    const std::string database = "sql:" + work_ + "/nssdb";
    ASSERT_EQ(runProgram({"mkdir", work_ + "/nssdb"}).exitCode, 0);
    const ProgramResult created = runProgram({"certutil", "-N", "-d", database, "--empty-password"});
    ASSERT_EQ(created.exitCode, 0) << created.output;
    // Records the module's path in the database. The later NSS commands load the module from
    // there, so each of them needs the token folder in its environment as well. -force keeps
    // modutil from asking for confirmation.
    const ProgramResult added = runProgram(
        {"modutil", "-dbdir", database, "-add", "Vexo software token", "-libfile", modulePath(), "-force"},
        tokenEnvironment());
    ASSERT_EQ(added.exitCode, 0) << added.output;
    const ProgramResult modules = runProgram({"modutil", "-dbdir", database, "-list"}, tokenEnvironment());
    EXPECT_TRUE(contains(modules.output, "token: NSS Token")) << modules.output;

    // "-h all" looks at every token instead of just NSS's internal one. No PIN is given, so the
    // certificate must be visible without a login.
    const ProgramResult listed = runProgram({"certutil", "-L", "-d", database, "-h", "all"}, tokenEnvironment());
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(contains(listed.output, "NSS Token:nss cert")) << listed.output;
    // What NSS reads from the token is the very certificate OpenSSL made.
    const std::string pinFile = writeFile("pin.txt", kUserPin);
    const ProgramResult exported = runProgram(
        {"certutil", "-L", "-d", database, "-h", "NSS Token", "-f", pinFile, "-n", "NSS Token:nss cert", "-a"},
        tokenEnvironment());
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    const std::string fromNss = writeFile("nss.pem", exported.output);
    // The fingerprint is a hash of the certificate's DER bytes, so the PEM layout has no influence
    // and a difference in the content would show.
    const ProgramResult nssPrint = openssl({"x509", "-in", fromNss, "-noout", "-fingerprint", "-sha256"});
    const ProgramResult ownPrint = openssl({"x509", "-in", certificate, "-noout", "-fingerprint", "-sha256"});
    ASSERT_EQ(nssPrint.exitCode, 0) << nssPrint.output;
    EXPECT_EQ(nssPrint.output, ownPrint.output);
}

// A process that uses p11-kit (as GnuTLS clients do) has p11-kit's own
// C_GetFunctionList among its global names; the module loaded after it still
// hands out its own entries in its list.
TEST_F(StandardClientsTest, ListKeepsItsOwnEntriesBesideP11Kit) {
    // A copy, so that the child loads the module anew after p11-kit.
    const std::string copy = work_ + "/vexopkcs11-copy.so";
    std::filesystem::copy_file(modulePath(), copy);
    // Loading p11-kit with global names would change symbol lookup for the rest of the process, so
    // it is done in a child. The result tells what went wrong: 1 for p11-kit, 2 for the module or
    // its list, 3 for a foreign entry.
    const int ended = runInChild([&] {
        if (!::dlopen("libp11-kit.so.0", RTLD_NOW | RTLD_GLOBAL)) return 1;
        void* module = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        // dlsym on the module's own handle finds its own function first, whatever the global names
        // hold, which makes it the yardstick for the entry in the list.
        const auto getList =
            module ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList")) : nullptr;
        CK_FUNCTION_LIST_PTR list = nullptr;
        if (!getList || getList(&list) != CKR_OK) return 2;
        return list->C_GetFunctionList == getList ? 0 : 3;
    });
    EXPECT_EQ(ended, 0);
}

} // namespace
} // namespace softtoken::testing
