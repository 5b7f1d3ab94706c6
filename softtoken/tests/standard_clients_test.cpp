// Standard PKCS#11 clients against our module: pkcs11-tool from init to a
// signature that openssl verifies, and p11tool listing the token and objects.
#include "TokenFixture.h"

namespace softtoken::testing {
namespace {

class StandardClientsTest : public TokenTest {
protected:
    ProgramResult tool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"pkcs11-tool", "--module", programFolder() + "/vexopkcs11.so"});
        return runProgram(arguments, {"VEXOTOKEN_DIR=" + folder_});
    }
    void SetUp() override {
        TokenTest::SetUp();
        work_ = makeTempFolder("vexotoken-clients-");
    }
    void TearDown() override {
        removeTree(work_);
        TokenTest::TearDown();
    }
    std::string work_;
};

TEST_F(StandardClientsTest, Pkcs11ToolInitLoginGenerateSignVerify) {
    const ProgramResult listed = tool({"--list-slots"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find("Vexo Virtual Reader 0"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("uninitialized"), std::string::npos) << listed.output;

    const std::vector<std::vector<std::string>> steps{
        {"--init-token", "--label", "Client Token", "--so-pin", "12345678"},
        {"--init-pin", "--login", "--login-type", "so", "--so-pin", "12345678", "--pin", "4321"},
        {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:2048", "--id", "42", "--label", "client key"},
    };
    for (const auto& step : steps) {
        const ProgramResult result = tool(step);
        ASSERT_EQ(result.exitCode, 0) << step[0] << ": " << result.output;
    }
    const std::string data = work_ + "/data.txt", signature = work_ + "/data.sig", publicKey = work_ + "/public.der";
    ASSERT_EQ(runProgram({"sh", "-c", "printf 'sign me' > \"$0\"", data}).exitCode, 0);
    const ProgramResult signing = tool({"--login", "--pin", "4321", "--sign", "--mechanism", "SHA256-RSA-PKCS", "--id",
                                        "42", "--input-file", data, "--output-file", signature});
    ASSERT_EQ(signing.exitCode, 0) << signing.output;
    const ProgramResult reading = tool({"--read-object", "--type", "pubkey", "--id", "42", "--output-file", publicKey});
    ASSERT_EQ(reading.exitCode, 0) << reading.output;
    const ProgramResult verified = runProgram({"openssl", "dgst", "-sha256", "-keyform", "DER", "-verify", publicKey,
                                               "-signature", signature, data});
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;

    const ProgramResult wrongPin = tool({"--login", "--pin", "9999", "--list-objects"});
    EXPECT_NE(wrongPin.exitCode, 0) << "a wrong PIN must not get in";
}

TEST_F(StandardClientsTest, P11toolListsTokenAndObjects) {
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"--init-token", "--label", "Listed", "--so-pin", "12345678"},
          {"--init-pin", "--login", "--login-type", "so", "--so-pin", "12345678", "--pin", "4321"},
          {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--label", "listed key"}}) {
        const ProgramResult result = tool(step);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    const std::string provider = "--provider=" + programFolder() + "/vexopkcs11.so";
    const ProgramResult tokens = runProgram({"p11tool", provider, "--list-tokens"}, {"VEXOTOKEN_DIR=" + folder_});
    ASSERT_EQ(tokens.exitCode, 0) << tokens.output;
    EXPECT_NE(tokens.output.find("Label: Listed"), std::string::npos) << tokens.output;
    EXPECT_NE(tokens.output.find("Model: Vexo5-64"), std::string::npos) << tokens.output;
    const ProgramResult objects = runProgram({"p11tool", provider, "--login", "--set-pin=4321", "--list-all",
                                              "pkcs11:token=Listed"},
                                             {"VEXOTOKEN_DIR=" + folder_});
    ASSERT_EQ(objects.exitCode, 0) << objects.output;
    EXPECT_NE(objects.output.find("Public key (RSA-1024)"), std::string::npos) << objects.output;
    EXPECT_NE(objects.output.find("Private key (RSA-1024)"), std::string::npos) << objects.output;
}

} // namespace
} // namespace softtoken::testing
