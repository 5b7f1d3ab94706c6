// A client that ends while its threads are inside the token's calls, as
// programs do that never call C_Finalize: a separate program
// (ExitingClient.cpp) that calls exit(0) while four threads sign, or create
// objects while another process holds the token folder's lock for good. It
// must end with its own status, with what it had written to its buffered
// output, and without a sanitizer report (in the sanitizer build), whatever
// moment of the calls the exit meets. Once the exit has begun, a call of
// another thread is answered as by a library that is no longer initialized,
// and the exiting thread's own calls go on.
#include "TokenFixture.h"

#include <string>

namespace softtoken::testing {
namespace {

constexpr int kRounds = 20;
// Ends a client that hangs in its exit; far above what a round takes.
constexpr const char* kKillAfterSeconds = "120";
// Ends a client whose exit waits for the folder's lock: below the 30
// seconds the exit gives the calls under way at most, since nothing here may
// make it wait that long.
constexpr const char* kKillLockedAfterSeconds = "25";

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

    ProgramResult runClient(const char* killAfter, const std::string& mode, const std::string& delayMs) {
        return runProgram({"timeout", "-s", "KILL", killAfter, TOKEN_EXITING_CLIENT,
                           programFolder() + "/vexopkcs11.so", "1234", mode, delayMs},
                          {"VEXOTOKEN_DIR=" + folder_});
    }

    // What every ending must show: the client's status and buffered line,
    // the exiting thread's own call answered, another thread's call after
    // the exit refused as by a library no longer initialized.
    static void expectEndedCleanly(const ProgramResult& client, const std::string& round) {
        EXPECT_EQ(client.exitCode, 0) << round << ":\n" << client.output;
        EXPECT_NE(client.output.find("ending after"), std::string::npos)
            << round << ": the buffered line was lost:\n" << client.output;
        EXPECT_NE(client.output.find("the exiting thread's own call answered 0x0\n"), std::string::npos)
            << round << ":\n" << client.output;
        EXPECT_NE(client.output.find("its next call 0x190\n"), std::string::npos)
            << round << ": CKR_CRYPTOKI_NOT_INITIALIZED expected:\n" << client.output;
    }
};

TEST_F(ProcessEndTest, AClientThatExitsWhileItsThreadsSignEndsWithItsStatusAndItsOutput) {
    for (int round = 0; round < kRounds; ++round) {
        // From as soon as every thread has signed once to a few dozen
        // signatures later.
        const std::string delayMs = std::to_string(round * 2);
        expectEndedCleanly(runClient(kKillAfterSeconds, "sign", delayMs),
                           "round " + std::to_string(round) + " (exit " + delayMs + " ms in)");
    }
}

// Calls waiting for a lock that a stopped process holds give up as the exit
// begins; the ones that wait for the library behind them follow.
TEST_F(ProcessEndTest, AClientThatExitsWhileAnotherProcessHoldsTheFolderLockEndsWithoutWaitingForIt) {
    for (const char* delayMs : {"0", "20"}) {
        const ProgramResult client = runClient(kKillLockedAfterSeconds, "create-while-locked", delayMs);
        expectEndedCleanly(client, std::string("exit ") + delayMs + " ms after the lock was taken");
        EXPECT_TRUE(client.output.find("first failed call answered 0x30,") != std::string::npos ||
                    client.output.find("first failed call answered 0x190,") != std::string::npos)
            << "CKR_DEVICE_ERROR (the lock not taken) or CKR_CRYPTOKI_NOT_INITIALIZED expected:\n"
            << client.output;
    }
}

} // namespace
} // namespace softtoken::testing
