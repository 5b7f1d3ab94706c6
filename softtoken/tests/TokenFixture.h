// Test support: loads our vexopkcs11.so from the program folder, gives each
// test its own state folder, and runs helper programs (vexotoken, openssl,
// the standard PKCS#11 clients) with an argument vector.
#pragma once

#include "tvl_pkcs11.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace softtoken::testing {

struct ProgramResult {
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// Runs `arguments[0]` (searched on PATH) with the extra environment entries "NAME=value".
ProgramResult runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});
// Runs `work` in a child process of this test program; the child ends with
// what `work` answers. The module is not initialized in the child (a forked
// process calls C_Initialize itself).
// Answers that exit code, or 128 + the signal that ended the child. A child
// that hangs is ended after a minute (SIGALRM).
int runInChild(const std::function<int()>& work);
std::string programFolder();
// A state text edited by hand with its check line made anew (by `openssl
// dgst`), as someone who knows the file's layout would make it.
std::string withCheckMadeAnew(const std::string& stateText);
std::string makeTempFolder(const std::string& prefix);
// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
void removeTree(const std::string& path);

// The module's extended list (loaded once per process).
CK_TVL_FUNCTION_LIST& module();

inline std::vector<CK_BYTE> bytes(const std::string& text) { return {text.begin(), text.end()}; }

class TokenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CK_FUNCTION_LIST& p11() { return module().standard; }
    CK_TVL_FUNCTION_LIST& tvl() { return module(); }

    // vexotoken on this test's folder.
    ProgramResult vexotoken(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});
    std::vector<CK_SLOT_ID> slots(bool withToken);
    CK_SLOT_ID firstTokenSlot();
    CK_SESSION_HANDLE openSession(CK_SLOT_ID slot);

    // Initializes the token through the vendor call; the defaults are the suite's usual settings.
    struct InitSettings {
        std::string label = "Test Token";
        std::string userPin = "1234", soPin = "12345678";
        CK_ULONG userErrorLimit = 3, userMin = 4, userMax = 8;
        CK_ULONG soErrorLimit = 3, soMin = 4, soMax = 8;
        CK_ULONG maxPairs = 10;
        CK_BYTE clearCard = 0;
    };
    CK_RV initToken(CK_SLOT_ID slot, const InitSettings& settings);
    CK_RV loginUser(CK_SESSION_HANDLE session, const std::string& pin = "1234");
    // A public token data object with this label, as any R/W session may store.
    CK_RV createDataObject(CK_SESSION_HANDLE session, const std::string& label = "data");
    // An initialized token in the first slot with a logged-in R/W session.
    CK_SESSION_HANDLE readyUserSession();
    std::string statePath() const { return folder_ + "/state"; }
    // The value of the object of `type` ("cert", "data", ...) labelled
    // `label`, as pkcs11-tool reads it from this test's token in a process of
    // its own, logged in with the User PIN 1234; what it said on failure.
    ProgramResult readWithPkcs11Tool(const std::string& type, const std::string& label);

    std::string folder_;
};

} // namespace softtoken::testing
