/*
 * KspRouter.h - a test harness that plays the platform's key storage
 * router: it loads vexoksp.so, takes its function table and calls the
 * entries, with the registry, the software token (through vexotoken), the
 * PC/SC reader list, the dialog driver and the debug output under the
 * test's control.
 *
 * Every test gets its own token folder and registry root. Tests that load
 * the provider run their body in a child process (RunInChild), because the
 * provider's process-wide objects and the token's initialization cannot be
 * reset inside one process.
 */
#ifndef KSP_ROUTER_H
#define KSP_ROUTER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RegistrySetup.h"
#include "cng.h"
#include "tvl_pkcs11.h"

namespace router {

inline constexpr const char16_t *kProviderName = u"Tarvello KSP v1.0";
inline constexpr const char16_t *kSdkKey = u"SOFTWARE\\Tarvello Ltd.\\Vexo5 SDK";
inline constexpr const char16_t *kProviderKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Cryptography\\Providers\\Tarvello KSP v1.0";

// The program folder (TOVRIK_BIN_DIR).
std::string BinDir();

struct ProgramResult {
    int exitCode = -1;
    std::string output; // standard output and error together
};
// Starts a program with an argument vector (no shell) and waits for it.
ProgramResult RunProgram(const std::vector<std::string> &argv);
// Runs vexotoken with these arguments; fails the test when it fails.
std::string Token(const std::vector<std::string> &args);
// The token's call journal, every line since it was last cleared. It keeps
// two parts of 4 MiB: when older lines have rotated away, a count from what
// is left would be wrong, so the test fails, saying so.
std::string JournalText();
// Lines of the journal (JournalText) that mention `function`.
std::vector<std::string> JournalLines(const std::string &function);
// The newest line that mentions `function` ("" when none). The newest lines
// never rotate away: this needs no whole journal.
std::string LastJournalLine(const std::string &function);

// Runs body in a forked child and expects it to end without a failure.
void RunInChild(const std::function<void()> &body);
// The results the current test has so far, and whether one added after the
// first `partCount` failed: how a forked child tells its parent whether its
// own part of the test failed.
int TestPartCount();
bool FailedSince(int partCount);

// The provider's registration, as an installer writes it.
void RegisterProvider();

// The loaded provider library: by default its test variant, which shares
// the harness's platform layers and has the test entries.
class Provider {
public:
    static std::unique_ptr<Provider> Load(const std::string &path = "");
    // The library that ships, from the program folder.
    static std::string ShippedPath() { return BinDir() + "/vexoksp.so"; }
    // A test entry of the test variant (fails the test when missing).
    void *TestEntry(const char *name) const;
    ~Provider();
    void *Handle() const { return library_; }
    GetKeyStorageInterfaceFn GetInterface() const { return getInterface_; }
    // The table for the registered name; fails the test when refused.
    const NCRYPT_KEY_STORAGE_FUNCTION_TABLE &Table();

private:
    void *library_ = nullptr;
    GetKeyStorageInterfaceFn getInterface_ = nullptr;
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE *table_ = nullptr;
};

// A key record as the provider lays it out, for handle checks (the entries
// that make real keys come with the key operations).
NCRYPT_KEY_HANDLE MakeKeyRecord();
// A heap block that looks like a provider record but carries another tag.
NCRYPT_PROV_HANDLE MakeWrongTagProviderRecord();
void FreeRecord(ULONG_PTR record);

// The fixture: fresh token folder and registry root, registration written,
// the token's default readers taken away, captures and scripts reset.
class RouterTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs in readers (also listed by PC/SC), a card in those marked.
    void AddReaders(const std::vector<std::pair<std::string, bool>> &readersWithCard);
    std::string LogFilePath() const { return folder_ + "/ksp.log"; }
    // Switches file logging on (read when the provider loads).
    void EnableFileLog();
    std::vector<std::string> ReadLogFile() const;
    // Unplugs every reader of the token and empties the PC/SC list.
    void RemoveAllReaders();
    // The slot id the token gives a reader ("slot=N" as the journal writes it).
    std::string SlotOf(const std::string &reader);
    // Runs pkcs11-tool on the reader's slot; fails the test when it fails.
    void Pkcs11Tool(const std::string &reader, std::vector<std::string> args);
    // Initializes the reader's card with this User PIN (SO PIN 12345678).
    void InitializeToken(const std::string &reader, const std::string &userPin);

    std::string folder_;
};

// Opens a provider through the table; answers the status.
SECURITY_STATUS OpenProvider(const NCRYPT_KEY_STORAGE_FUNCTION_TABLE &t, NCRYPT_PROV_HANDLE &h,
                             DWORD flags = 0);
// Slot the last C_OpenSession of the journal was made on ("" when none).
std::string LastSessionSlot();
// The token library this process has loaded (the provider loads the one
// TOVRIK_PKCS11_MODULE names); null when none is.
CK_FUNCTION_LIST *LoadedToken();
// The sessions this process has open, as that library counts them (none
// while it is not loaded).
int OpenSessionCount();
// Makes the provider this process loads next reach the token through a
// module that hands out the bytes `hex` spells wherever the token would
// answer C_GenerateRandom, one call after another: the identifiers the
// provider draws for its keys are then known, and the same on every run.
void DrawFixedBytes(const std::string &hex);

std::vector<std::string> CapturedDebugLines();

} // namespace router

#endif
