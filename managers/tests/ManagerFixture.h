// What the manager GUI tests share: certificate files made by OpenSSL, a
// fresh initialized card on the software token with the user logged in, the
// records the main window would lend, and the certificate manager over them.
#ifndef TOVRIK_MANAGERS_TESTS_MANAGERFIXTURE_H
#define TOVRIK_MANAGERS_TESTS_MANAGERFIXTURE_H

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/statusbr.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CertificateManagerDlg.h"
#include "PollingControl.h"
#include "SlotRecords.h"
#include "TovrikSettings.h"

// Test messages show texts, not character codes.
inline void PrintTo(const wxString& text, std::ostream* out)
{
    *out << '"' << text.utf8_string() << '"';
}

class TovrikFrm;
namespace mwtest {
class FakeApp;
}

namespace mgrtest {

// Certificate files, made in the private folder of the running suite.
struct TestFiles {
    std::string folder;
    std::string aliceCer;          // self-signed RSA 2048, DER
    std::string alicePem;          // the same in PEM (refused)
    std::string aliceTrailing;     // DER followed by extra bytes
    std::string threeP7b;          // PKCS#7 bundle of three certificates
    std::string crlOnlyP7b;        // PKCS#7 holding only a CRL
    std::string garbage;
    std::string ecCer;             // a certificate with an EC key
    std::string bobCer;            // issued by Alice, with a key usage, DER
    std::string pfxAes;            // AES-256 / PBKDF2, password "secret"
    std::string pfx3des;           // 3DES, password "secret"
    std::string pfxRc2;            // RC2-40 and 3DES, password "secret"
    std::string pfxUnicode;        // non-ASCII name, password "sénha"
    std::string pfxChain;          // with the EC certificate beside Alice's, password "secret"
    std::string longSubjectCer;    // a subject of more than 1000 bytes
    std::string longPathPfx;       // a path of more than 1000 bytes
};
const TestFiles& Files();

// Runs openssl with the arguments; fails the test when it fails.
std::string OpenSsl(const std::vector<std::string>& args);

// Objects on the card as pkcs11-tool lists them after a login.
struct ObjectCounts {
    int certificates = 0, publicKeys = 0, privateKeys = 0;
    bool operator==(const ObjectCounts&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ObjectCounts& counts);

class ManagerTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // What the main window would lend a manager of the test's slot.
    ManagerContext MakeContext();
    // Opens the certificate manager (not modal) and waits for its load.
    CertificateManagerDlg* OpenManager();
    // Presses a manager button and waits until any worker it started ended.
    void Press(const char* button);
    bool WaitIdle();
    wxString Message() const { return manager->MessageText(); }
    // Row texts of the tree, children indented by two blanks.
    std::vector<wxString> TreeTexts() const;
    bool SelectRow(const wxString& text);

    ObjectCounts CountObjects() const;
    // pkcs11-tool on the slot of that index in the library's slot list.
    std::string Pkcs11Tool(const std::vector<std::string>& args, int slotIndex = 0) const;
    // The card in that slot initialized with the test's PINs.
    void InitializeCard(const char* label, int slotIndex = 0) const;
    // Imports straight through the library, as another program would.
    void LoadPfx(const std::string& path, const char* password = "secret");
    void RunVexotoken(const std::vector<std::string>& args);

    // Everything the polling gate, busy mark and propagation must be back
    // to once an operation is over.
    void ExpectBalanced(const char* operation);

    // The utility's main window over the test's token, polling every 20 ms,
    // its slot selected and the user logged in through it. Call it inside
    // ASSERT_NO_FATAL_FAILURE; frame is set as soon as the window exists.
    void OpenLoggedInMainWindow(mwtest::FakeApp& app, TovrikFrm*& frame);
    // Logs the user in on the window's selected row through its Login button.
    void LogInSelectedRow(TovrikFrm* frame);

    std::unique_ptr<TovrikSettings> settings;
    wxFrame* host = nullptr;
    wxListCtrl* infoList = nullptr;
    PollingControl polling;
    std::atomic<bool> isBusy{false};
    std::atomic<int> tokenSlotCount{1};
    SlotRecord slot;
    TokenInfo tokenInfo;
    CK_SESSION_HANDLE mainSession = 0;
    std::vector<std::uint32_t> flagsWritten;
    CertificateManagerDlg* manager = nullptr;
    std::string serial;
};

}  // namespace mgrtest

#endif
