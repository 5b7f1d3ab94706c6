/*
 * Prepares the ground a manager test stands on and clears it away afterwards. The suite set-up
 * makes a private folder and fills it with certificate files through openssl; each test then gets
 * a newly initialized card, a logged-in session and a host window. MakeContext lends pointers to
 * that state to a manager, and the remaining helpers press its buttons, read its tree or ask
 * pkcs11-tool what the token really holds. The order matters: the folder comes before the files,
 * the card before the session, and on the way out the manager goes before the session and host it
 * uses.
 */
#include "ManagerFixture.h"

#include "GuiHarness.h"

#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>

#include "TestSupport.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"

namespace fs = std::filesystem;
using namespace guitest;

namespace mgrtest {

namespace {

// Longest wait for a worker to end. RunUntil returns as soon as its condition holds, so a normal
// run does not take this long.
constexpr int kWaitMs = 20000;
// InitializeCard writes these PINs to the card, and the logins through the library, pkcs11-tool
// and the Login dialog use them again.
const char* kUserPIN = "1234";
const char* kSOPIN = "12345678";

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the file is complete before an
    // openssl process reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A key and a certificate signed by itself, in PEM.
void SelfSigned(const std::string& stem, const std::string& subject)
{
    // -nodes leaves the key unencrypted, so later commands can sign with it without a password.
    // The serial starts with 0x8F, whose top bit is set, so DER puts a 00 byte before it to keep
    // the number positive.
    OpenSsl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", stem + ".key", "-out",
             stem + ".pem", "-subj", subject, "-days", "30", "-set_serial", "0x8F0102030405060708"});
}

// Alice comes first because her key and certificate sign the CRL, issue Bob's certificate and go
// into the PKCS#12 files. Overwriting copies let the whole set be made again over leftovers.
TestFiles MakeFiles()
{
    TestFiles files;
    files.folder = mwtest::TestRoot() + "/files";
    fs::create_directories(files.folder);
    const std::string d = files.folder + "/";

    SelfSigned(d + "alice", "/C=BR/O=Tovrik Test/CN=Alice Example");
    files.aliceCer = d + "alice.cer";
    OpenSsl({"x509", "-in", d + "alice.pem", "-outform", "DER", "-out", files.aliceCer});
    files.alicePem = d + "alice-pem.cer";
    fs::copy_file(d + "alice.pem", files.alicePem, fs::copy_options::overwrite_existing);
    files.aliceTrailing = d + "alice-trailing.cer";
    // The DER certificate stays whole at the front; only the bytes after its end are foreign.
    WriteBytes(files.aliceTrailing, ReadBytes(files.aliceCer) + "TRAILING");

    for (const char* name : {"one", "two", "three"})
        SelfSigned(d + name, std::string("/O=Bundle/CN=Bundle ") + name);
    files.threeP7b = d + "three.p7b";
    OpenSsl({"crl2pkcs7", "-nocrl", "-certfile", d + "one.pem", "-certfile", d + "two.pem",
             "-certfile", d + "three.pem", "-outform", "DER", "-out", files.threeP7b});

    // A CRL signed by Alice, in a bundle without certificates.
    WriteBytes(d + "index.txt", "");
    // The least that "openssl ca" needs to sign a CRL: a database, here the empty index file, a
    // digest and a period. With no entries in the database the CRL revokes nothing.
    WriteBytes(d + "ca.cnf", "[ca]\ndefault_ca=own\n[own]\ndatabase=" + d +
                                 "index.txt\ndefault_md=sha256\ndefault_crl_days=30\n");
    OpenSsl({"ca", "-config", d + "ca.cnf", "-gencrl", "-keyfile", d + "alice.key", "-cert",
             d + "alice.pem", "-out", d + "alice.crl"});
    files.crlOnlyP7b = d + "crl-only.p7b";
    // Without -certfile nothing but the CRL goes into the bundle.
    OpenSsl({"crl2pkcs7", "-in", d + "alice.crl", "-outform", "DER", "-out", files.crlOnlyP7b});

    // Bob's certificate, issued by Alice, for signatures and key transport.
    // His organisation's name has accents, written as UTF-8.
    OpenSsl({"req", "-new", "-utf8", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "bob.key", "-out",
             d + "bob.csr", "-subj", "/O=Tovrik Integração/CN=Bob Example"});
    // x509 -req takes the key usage from this file; the request itself does not ask for one.
    WriteBytes(d + "bob.ext", "keyUsage=critical,digitalSignature,keyEncipherment\n");
    files.bobCer = d + "bob.cer";
    OpenSsl({"x509", "-req", "-in", d + "bob.csr", "-CA", d + "alice.pem", "-CAkey", d + "alice.key",
             "-set_serial", "0x0123456789", "-days", "30", "-extfile", d + "bob.ext", "-outform",
             "DER", "-out", files.bobCer});

    files.garbage = d + "garbage.cer";
    WriteBytes(files.garbage, "this is not a certificate");

    OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", d + "ec.key", "-out", d + "ec.pem", "-subj", "/CN=Elliptic",
             "-days", "30"});
    files.ecCer = d + "ec.cer";
    OpenSsl({"x509", "-in", d + "ec.pem", "-outform", "DER", "-out", files.ecCer});

    const std::vector<std::string> alice = {"pkcs12", "-export", "-inkey", d + "alice.key",
                                            "-in", d + "alice.pem"};
    // Exports Alice's key and certificate with one set of encryption options. The common arguments
    // are copied on each call, so the extras of one file do not leak into the next.
    auto pfx = [&](const std::string& out, const std::string& password,
                   std::vector<std::string> extra) {
        std::vector<std::string> args = alice;
        args.insert(args.end(), extra.begin(), extra.end());
        for (const std::string& more : {std::string("-out"), out, std::string("-passout"),
                                        "pass:" + password})
            args.push_back(more);
        OpenSsl(args);
    };
    files.pfxAes = d + "alice-aes.pfx";
    pfx(files.pfxAes, "secret", {});
    files.pfx3des = d + "alice-3des.p12";
    pfx(files.pfx3des, "secret",
        {"-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES", "-macalg", "sha1"});
    files.pfxRc2 = d + "alice-rc2.pfx";
    pfx(files.pfxRc2, "secret", {"-legacy"});
    files.pfxUnicode = d + "certificado-ção.pfx";
    pfx(files.pfxUnicode, "sénha", {});
    files.pfxChain = d + "alice-chain.pfx";
    // The EC certificate goes in without its key: the file holds two certificates but only Alice's
    // private key.
    pfx(files.pfxChain, "secret", {"-certfile", d + "ec.pem"});

    // Twenty organisational units of 60 characters each.
    std::string longSubject = "/CN=Long Subject";
    // The letters run from 'a' to 't', so no two units are equal, and the values alone make 20 *
    // 60 = 1200 bytes.
    for (int i = 0; i < 20; ++i)
        longSubject += "/OU=" + std::string(60, static_cast<char>('a' + i));
    SelfSigned(d + "long", longSubject);
    files.longSubjectCer = d + "long.cer";
    OpenSsl({"x509", "-in", d + "long.pem", "-outform", "DER", "-out", files.longSubjectCer});

    std::string deep = files.folder;
    // Five folder names of 200 characters pass 1000 bytes in total, while each single name stays
    // below the usual limit of 255 for one path component.
    for (int i = 0; i < 5; ++i)
        deep += "/" + std::string(200, static_cast<char>('k' + i));
    fs::create_directories(deep);
    files.longPathPfx = deep + "/alice.pfx";
    fs::copy_file(files.pfxAes, files.longPathPfx, fs::copy_options::overwrite_existing);
    return files;
}

}  // namespace

// A failure is recorded without stopping the caller, which still gets the output. The message
// names args[0], so the list must not be empty.
std::string OpenSsl(const std::vector<std::string>& args)
{
    const mwtest::ToolResult result = mwtest::RunProgram("/usr/bin/openssl", args);
    EXPECT_EQ(result.exitCode, 0) << "openssl " << args[0] << ": " << result.output;
    return result.output;
}

// The set is kept for the whole process and made again only when its folder is gone. The reference
// stays valid, but a rebuild changes the paths behind it.
const TestFiles& Files()
{
    // Each suite starts the program's private folder afresh (SetUpTestSuite):
    // the files are made again in the new one.
    static TestFiles files;
    if (files.folder.empty() || !fs::exists(files.folder))
        files = MakeFiles();
    return files;
}

std::ostream& operator<<(std::ostream& out, const ObjectCounts& counts)
{
    return out << counts.certificates << " certificates, " << counts.publicKeys
               << " public keys, " << counts.privateKeys << " private keys";
}

void ManagerTest::SetUpTestSuite()
{
    // Must come before Files(), which writes below the test root chosen here.
    mwtest::UsePrivateFolders("managers-gui");
    Files();
}

// Each test starts from one reader with one new card. Checks made with ASSERT end the set-up at
// once, because the later steps build on the slot and session found before them.
void ManagerTest::SetUp()
{
    SetWatchdogTimeout(60000);
    flagsWritten.clear();
    // A failure injected by an earlier test that stopped halfway would otherwise hit the calls
    // below.
    RunVexotoken({"fail", "--clear"});
    mwtest::ResetReaders({"Reader A"});
    // Counts through the whole process, so the cards are M1, M2, M3 and so on, and no two tests
    // share a serial.
    static int cards = 0;
    serial = "M" + std::to_string(++cards);
    RunVexotoken({"insert", "Reader A", "--serial", serial});
    InitializeCard("Manager Test");

    TovrikCryptoki& cryptoki = mwtest::Cryptoki();
    CK_SLOT_ID ids[4];
    // Goes in as the room in ids and comes back as the number of slots found; exactly one is
    // expected, for the one reader set up above.
    CK_ULONG count = 4;
    ASSERT_EQ(cryptoki.GetSlotList(CK_TRUE, ids, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    slot.slotId = ids[0];
    slot.description = "Reader A";
    slot.loggedIn = true;
    slot.cachedPIN = ScramblePIN(kUserPIN);
    tokenInfo.label = "Manager Test";
    tokenInfo.totalPublicMemory = "65536";
    ASSERT_EQ(cryptoki.OpenSession(slot.slotId, &mainSession), CKR_OK);
    // PKCS#11 keeps the login state per token for the whole application, so sessions a manager
    // opens later on this token are logged in as well.
    ASSERT_EQ(cryptoki.LogIn(CKU_USER, mainSession, kUserPIN), CKR_OK);

    settings = mwtest::MakeSettings("English");
    settings->SetDefaults();
    host = new wxFrame(nullptr, wxID_ANY, "Host");
    host->CreateStatusBar(2);
    infoList = new wxListCtrl(host, wxID_ANY, wxDefaultPosition, wxSize(300, 300), wxLC_REPORT);
    infoList->AppendColumn("Name");
    infoList->AppendColumn("Value");
    host->Show();
}

// The manager goes first, and only once its worker is idle, since it holds pointers to this
// fixture and uses its session's login.
void ManagerTest::TearDown()
{
    if (manager != nullptr) {
        EXPECT_TRUE(WaitIdle());
        manager->Destroy();
        manager = nullptr;
    }
    TovrikCryptoki& cryptoki = mwtest::Cryptoki();
    cryptoki.LogOut(mainSession);
    cryptoki.CloseAllSessions(slot.slotId);
    host->Destroy();
    // Destroy only queues a top-level window for deletion. The event loop has to run before it is
    // really gone, or the next test would find old windows by name.
    RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);
}

// Apart from copied values such as the slot id, the context points into this fixture, so a manager
// made from it must be destroyed before the fixture.
ManagerContext ManagerTest::MakeContext()
{
    ManagerContext context;
    context.tokenSlotCount = &tokenSlotCount;
    context.polling = &polling;
    context.isBusy = &isBusy;
    context.statusBar = host->GetStatusBar();
    context.slot = &slot;
    context.tokenInfo = &tokenInfo;
    context.infoList = infoList;
    context.slotListText = "Reader A <Manager Test>\n";
    context.selectedSlot = 0;
    context.cryptoki = &mwtest::Cryptoki();
    context.settings = settings.get();
    context.slotId = slot.slotId;
    return context;
}

CertificateManagerDlg* ManagerTest::OpenManager()
{
    // Stands in for the main window's flag writer: it notes each flag in flagsWritten and reports
    // 0.
    manager = new CertificateManagerDlg(MakeContext(), [this](std::uint32_t flag) {
        flagsWritten.push_back(flag);
        return 0u;
    });
    manager->Show();  // sends the init event: the load runs here
    return manager;
}

// Runs the event loop while waiting; false means that the worker was still busy at the time limit.
// A manager must be open.
bool ManagerTest::WaitIdle()
{
    return RunUntil([this] { return !manager->IsWorking(); }, kWaitMs);
}

void ManagerTest::Press(const char* button)
{
    PressButton(button, manager);
    EXPECT_TRUE(WaitIdle()) << button << " did not end";
}

// Reads two levels, the rows under the root and their direct children; deeper rows are left out.
std::vector<wxString> ManagerTest::TreeTexts() const
{
    auto* tree = FindControl<wxTreeCtrl>("ID_TREE_ITEMS", manager);
    std::vector<wxString> texts;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree->GetFirstChild(tree->GetRootItem(), cookie); item.IsOk();
         item = tree->GetNextChild(tree->GetRootItem(), cookie)) {
        texts.push_back(tree->GetItemText(item));
        wxTreeItemIdValue inner;
        for (wxTreeItemId child = tree->GetFirstChild(item, inner); child.IsOk();
             child = tree->GetNextChild(item, inner))
            texts.push_back("  " + tree->GetItemText(child));
    }
    return texts;
}

// Searches level by level through a queue, so a top-level row wins over a deeper one with the same
// text, even when the deeper one is shown higher up. The root never matches.
bool ManagerTest::SelectRow(const wxString& text)
{
    auto* tree = FindControl<wxTreeCtrl>("ID_TREE_ITEMS", manager);
    // The first such row from the top.
    std::deque<wxTreeItemId> pending = {tree->GetRootItem()};
    while (!pending.empty()) {
        const wxTreeItemId item = pending.front();
        pending.pop_front();
        if (item != tree->GetRootItem() && tree->GetItemText(item) == text) {
            tree->SelectItem(item);
            return true;
        }
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk();
             child = tree->GetNextChild(item, cookie))
            pending.push_back(child);
    }
    ADD_FAILURE() << "no tree row \"" << text << "\"";
    return false;
}

// The library and slot options go before the caller's. args must not be empty, since a failure
// message names args[0].
std::string ManagerTest::Pkcs11Tool(const std::vector<std::string>& args, int slotIndex) const
{
    std::vector<std::string> all = {"--module", mwtest::BinDir() + "/vexopkcs11.so",
                                    "--slot-index", std::to_string(slotIndex)};
    all.insert(all.end(), args.begin(), args.end());
    const mwtest::ToolResult result = mwtest::RunProgram("pkcs11-tool", all);
    EXPECT_EQ(result.exitCode, 0) << "pkcs11-tool " << args[0] << ": " << result.output;
    return result.output;
}

// The order is fixed: initializing sets the SO PIN, and only a login with that PIN may then set
// the user PIN.
void ManagerTest::InitializeCard(const char* label, int slotIndex) const
{
    Pkcs11Tool({"--init-token", "--label", label, "--so-pin", kSOPIN}, slotIndex);
    Pkcs11Tool({"--init-pin", "--login", "--login-type", "so", "--so-pin", kSOPIN, "--new-pin",
                kUserPIN},
               slotIndex);
}

// Logs in first, because private objects are not listed without it, then counts the heading that
// starts each object in the listing.
ObjectCounts ManagerTest::CountObjects() const
{
    const std::string listing = Pkcs11Tool({"--login", "--pin", kUserPIN, "--list-objects"});
    auto count = [&](const char* heading) {
        int found = 0;
        for (size_t at = listing.find(heading); at != std::string::npos;
             at = listing.find(heading, at + 1))
            ++found;
        return found;
    };
    // The order must match the fields of ObjectCounts: certificates, public keys, private keys.
    return {count("Certificate Object"), count("Public Key Object"), count("Private Key Object")};
}

void ManagerTest::LoadPfx(const std::string& path, const char* password)
{
    ASSERT_EQ(mwtest::Cryptoki().LoadCertificate(mainSession, wxString::FromUTF8(path),
                                                 wxString::FromUTF8(password)),
              CKR_OK);
}

// The ASSERT leaves only this helper; a test that calls it goes on after the failure.
void ManagerTest::RunVexotoken(const std::vector<std::string>& args)
{
    const mwtest::ToolResult result = mwtest::Vexotoken(args);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

void ManagerTest::ExpectBalanced(const char* operation)
{
    EXPECT_FALSE(polling.IsPaused()) << operation << " left polling paused";
    EXPECT_FALSE(isBusy) << operation << " left the busy mark set";
    EXPECT_TRUE(manager->PropagationResumed()) << operation << " left propagation held";
    EXPECT_FALSE(manager->IsWorking()) << operation;
}

void ManagerTest::OpenLoggedInMainWindow(mwtest::FakeApp& app, TovrikFrm*& frame)
{
    frame = new TovrikFrm(nullptr, &app, settings.get(), &mwtest::Cryptoki(), 0);
    // Set before polling starts, so the first round already uses the short interval.
    frame->Polling().SetInterval(std::chrono::milliseconds(20));
    frame->Show();
    frame->StartPolling();
    ASSERT_TRUE(RunUntil([&] { return frame->GetSelectedSlotIndex() == 0; }, 10000));
    LogInSelectedRow(frame);
}

void ManagerTest::LogInSelectedRow(TovrikFrm* frame)
{
    // The answer is registered before the button is pressed, because the modal dialog opens inside
    // that press and would otherwise wait for a person.
    ExpectDialog("Tovrik - Login", [](wxDialog& dlg) {
        FindControl<wxTextCtrl>("ID_TXT_PIN", &dlg)->ChangeValue(kUserPIN);
        PressButton("ID_BTN_OK", &dlg);
    });
    PressButton("ID_BTN_LOG_IN_0", frame);
    ASSERT_TRUE(RunUntil(
        [&] { return StatusText(frame, 1) == "User has logged in successfully."; }, 10000));
}

}  // namespace mgrtest
