// A host of the provider that ends while its threads are inside the
// provider's entries: a separate program (ExitingHost.cpp) that calls
// exit(0) while four threads sign, list keys, export and encrypt, each on a
// provider handle of its own, or whose static thread pool joins such
// threads as the exit destroys it. It must end with its own status, with
// what it had written to its buffered output, and without a sanitizer
// report (in the sanitizer build), whatever moment of the entries the exit
// meets.
#include <cstdlib>
#include <string>

#include "KspRouter.h"

using namespace router;

namespace {

// Rounds of the host, each with the exit a little later.
constexpr int kRounds = 20;
// Ends a host that hangs in its exit; far above what a round takes.
constexpr const char *kKillAfterSeconds = "120";
// Ends a host whose exit waits for its workers: below the 30 seconds the
// exit gives the entries under way at most, since nothing here may make it
// wait that long.
constexpr const char *kKillJoiningHostAfterSeconds = "20";

class ProcessEndTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        AddReaders({{"Reader A", true}});
        InitializeToken("Reader A", "4321");
        Pkcs11Tool("Reader A", {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id",
                                "4B657931"}); // Key1, as the host opens it
        setenv("TOVRIK_TEST_PIN", "4321", 1);
    }
};

} // namespace

TEST_F(ProcessEndTest, AHostThatExitsWhileItsThreadsAreInEntriesEndsWithItsStatusAndItsOutput) {
    for (int round = 0; round < kRounds; ++round) {
        // From as soon as every thread has been through its entry once to
        // a few dozen entries later.
        const std::string delayMs = std::to_string(round * 2);
        const ProgramResult host = RunProgram(
            {"timeout", "-s", "KILL", kKillAfterSeconds, KSP_EXITING_HOST, Provider::ShippedPath(), "calls", delayMs});
        EXPECT_EQ(host.exitCode, 0) << "round " << round << " (exit " << delayMs << " ms in):\n" << host.output;
        EXPECT_NE(host.output.find("ending with the provider at work"), std::string::npos)
            << "round " << round << ": the buffered line was lost:\n" << host.output;
    }
}

// The pool's workers loop over EnumKeys, or over SignHash after a login;
// main returns, and the pool's destructor, which the exit runs after the
// provider's own exit handlers, joins them. Their entries from then on are
// refused at once (NTE_PROVIDER_DLL_FAIL), so they see the pool stop.
TEST_F(ProcessEndTest, AHostWhoseStaticPoolJoinsItsWorkersAtExitEnds) {
    for (const char *entry : {"enum", "sign"}) {
        const ProgramResult host = RunProgram({"timeout", "-s", "KILL", kKillJoiningHostAfterSeconds,
                                               KSP_EXITING_HOST, Provider::ShippedPath(), "pool", entry});
        EXPECT_EQ(host.exitCode, 0) << entry << ":\n" << host.output;
        EXPECT_NE(host.output.find("ending with the provider at work"), std::string::npos)
            << entry << ": the buffered line was lost:\n" << host.output;
        EXPECT_NE(host.output.find("the pool joined its workers; the entry after the first failed one answered 0x8009001d"),
                  std::string::npos)
            << entry << ":\n" << host.output;
    }
}
