// A client that ends while its threads are inside the token's calls, as
// programs do that never call C_Finalize: a separate program
// (ExitingClient.cpp) that calls exit(0) while four threads sign. It must
// end with its own status, with what it had written to its buffered output,
// and without a sanitizer report (in the sanitizer build), whatever moment
// of the signatures the exit meets.
#include "TokenFixture.h"

#include <string>

namespace softtoken::testing {
namespace {

constexpr int kRounds = 20;
// Ends a client that hangs in its exit; far above what a round takes.
constexpr const char* kKillAfterSeconds = "120";

class ProcessEndTest : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        const CK_SESSION_HANDLE session = readyUserSession();
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_BBOOL yes = CK_TRUE;
        CK_ULONG bits = 2048;
        CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1}};
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        ASSERT_EQ(p11().C_GenerateKeyPair(session, &mechanism, publicTemplate, 2, privateTemplate, 1, &publicKey,
                                          &privateKey),
                  CKR_OK);
    }
};

TEST_F(ProcessEndTest, AClientThatExitsWhileItsThreadsSignEndsWithItsStatusAndItsOutput) {
    for (int round = 0; round < kRounds; ++round) {
        // From as soon as every thread has signed once to a few dozen
        // signatures later.
        const std::string delayMs = std::to_string(round * 2);
        const ProgramResult client =
            runProgram({"timeout", "-s", "KILL", kKillAfterSeconds, TOKEN_EXITING_CLIENT,
                        programFolder() + "/vexopkcs11.so", "1234", delayMs},
                       {"VEXOTOKEN_DIR=" + folder_});
        EXPECT_EQ(client.exitCode, 0) << "round " << round << " (exit " << delayMs << " ms in):\n" << client.output;
        EXPECT_NE(client.output.find("ending after"), std::string::npos)
            << "round " << round << ": the buffered line was lost:\n" << client.output;
    }
}

} // namespace
} // namespace softtoken::testing
