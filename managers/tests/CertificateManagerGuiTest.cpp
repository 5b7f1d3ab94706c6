// The certificate manager on the software token: loading, import of every
// file kind, export, delete, delete all, logon default, and the balance of
// pause, busy mark and propagation hold on every failure road.
#include "GuiHarness.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include <sys/stat.h>

#include "TestSupport.h"
#include "CertificateFileReader.h"
#include "CertificateSearch.h"
#include "ManagerFixture.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"

using namespace guitest;
using namespace mgrtest;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps DER bytes as they are. A file that cannot be opened reads as an empty
    // string, so comparing it with a fixture that has content fails rather than passes.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool Enabled(const char* name, wxWindow* parent)
{
    return FindNamedWindow(name, parent)->IsEnabled();
}

// Delivers a button's click to its handler even when the button is off, as
// no person can: the handler itself must then act on nothing.
void ClickEvenIfOff(const char* name, wxWindow* parent)
{
    // ProcessWindowEvent hands the event straight to the button's handlers, without asking whether
    // the button is enabled as a real click would.
    wxWindow* button = FindNamedWindow(name, parent);
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

// Adds the manager's everyday actions to the shared fixture. A helper that meets a dialog
// registers the answer first and presses the button afterwards, because the dialog opens while the
// press is being handled. ObjectCounts, used throughout, lists certificates, public keys and
// private keys in that order: a bundle of three gives {3, 3, 0}.
class CertificateManagerTest : public ManagerTest {
public:
    // Import with the open dialog answered by path and filter, and the
    // password prompt (PFX, P12) answered with password.
    void Import(const std::string& path, int filter, const char* password = nullptr)
    {
        // The chooser is a pair: the first function answers the save dialog of an export, the
        // second the open dialog of an import. The lambda copies path and filter because the
        // manager keeps it after this call returns. Filters 0 and 1 are the ones used with
        // password files, 2 is CER and 3 is P7B.
        manager->SetFileChooser({nullptr, [path, filter](wxWindow*, int& chosen) {
                                     chosen = filter;
                                     return wxString::FromUTF8(path);
                                 }});
        // Without a password no prompt is registered. The caller thereby states that the import
        // must finish or be refused before it asks for one.
        if (password != nullptr)
            ExpectDialog("Tovrik - P12/PFX Password Required", [password](wxDialog& dlg) {
                // ChangeValue sets the text without sending a text event, unlike SetValue.
                FindControl<wxTextCtrl>("ID_TXT_PIN", &dlg)->ChangeValue(wxString::FromUTF8(password));
                PressButton("ID_BTN_OK", &dlg);
            });
        Press("ID_BTN_IMPORT");
    }

    void Confirm(const char* title, bool yes = true)
    {
        ExpectDialog(wxString("Tovrik - ") + title, [yes](wxDialog& dlg) {
            PressButton(yes ? "ID_BTN_YES" : "ID_BTN_NO", &dlg);
        });
    }

    // The manager shows what the token holds now, and Delete All takes
    // more than one certificate.
    void ReloadAndDeleteAll()
    {
        // The token was changed through another road, so the records are read again before the
        // buttons are set from them. Pressing Delete All on the old state would act on handles the
        // manager no longer matches with the token.
        manager->LoadCertificateTree();
        manager->EnableButtons(true);
        Confirm("Delete All Certificates");
        Press("ID_BTN_DELETE_ALL");
        EXPECT_EQ(Message(), "All certificates have been deleted successfully.");
        EXPECT_EQ(CountObjects(), ObjectCounts{});
    }

    std::vector<std::uint8_t> LogonDefaults()
    {
        // Gives one mark for each listed certificate, in the order of the manager's handles, so a
        // test can compare the whole list at once: {0, 1, 0} means the second one is the default.
        std::vector<std::uint8_t> marks;
        for (const CK_OBJECT_HANDLE handle : manager->Records().certificateHandles) {
            // 9 is neither of the marks the tests expect, 0 or 1. An answer of CKR_OK that leaves
            // the byte unwritten therefore shows up in the comparison.
            CK_BYTE mark = 9;
            CK_ATTRIBUTE attribute = {TVL_CKA_LOGON_DEFAULT, &mark, 1};
            EXPECT_EQ(mwtest::Cryptoki().GetAttributeValue(mainSession, handle, &attribute, 1),
                      CKR_OK);
            marks.push_back(mark);
        }
        return marks;
    }
};

TEST_F(CertificateManagerTest, EmptyTokenOffersOnlyImport)
{
    // The manager opens on a token without objects. Import is the one action that needs no
    // existing object, and the slot choice stays off because the manager works on the slot it was
    // given.
    OpenManager();
    EXPECT_EQ(Message(), "There is no certificate found in the token.");
    EXPECT_TRUE(TreeTexts().empty());
    EXPECT_TRUE(Enabled("ID_BTN_IMPORT", manager));
    for (const char* off : {"ID_BTN_VIEW", "ID_BTN_EXPORT", "ID_BTN_DELETE", "ID_BTN_DELETE_ALL",
                            "ID_BTN_SET_AS_DEFAULT", "ID_CBX_SLOT_LIST"})
        EXPECT_FALSE(Enabled(off, manager)) << off;
    EXPECT_EQ(host->GetStatusBar()->GetStatusText(1),
              "Certificate Manager is currently active . . .");
    // The first open releases once and holds nothing.
    EXPECT_EQ(flagsWritten, std::vector<std::uint32_t>{PropagationSignal::kResume});
    ExpectBalanced("opening");
}

TEST_F(CertificateManagerTest, NoCardPresentRefusesBeforePausing)
{
    // The context is filled by hand here so that the slot list text can say the reader is empty.
    // That text is what the manager's refusal has to go by.
    ManagerContext context;
    context.polling = &polling;
    context.isBusy = &isBusy;
    context.slot = &slot;
    context.tokenInfo = &tokenInfo;
    context.slotListText = "Reader A <No Card Present>\n";
    context.cryptoki = &mwtest::Cryptoki();
    context.settings = settings.get();
    manager = new CertificateManagerDlg(context, [this](std::uint32_t flag) {
        flagsWritten.push_back(flag);
        return 0u;
    });
    manager->Show();
    EXPECT_EQ(Message(), "There is no token present in the slot. ");
    for (const char* off : {"ID_BTN_VIEW", "ID_BTN_EXPORT", "ID_BTN_IMPORT", "ID_BTN_DELETE",
                            "ID_BTN_DELETE_ALL", "ID_BTN_SET_AS_DEFAULT"})
        EXPECT_FALSE(Enabled(off, manager)) << off;
    // An opening on a present token writes one kResume, as the test above shows. Here nothing at
    // all may be written, and polling must not have been paused, since no later step would give
    // either back.
    EXPECT_TRUE(flagsWritten.empty());
    EXPECT_FALSE(polling.IsPaused());
}

TEST_F(CertificateManagerTest, ImportsEveryPfxKindWithItsKeys)
{
    const TestFiles& files = Files();
    const struct {
        const char* name;
        std::string path;
        int filter;
        const char* password;
    } cases[] = {
        {"AES with PBKDF2", files.pfxAes, 0, "secret"},
        {"3DES", files.pfx3des, 1, "secret"},
        {"RC2-40", files.pfxRc2, 0, "secret"},
        {"non-ASCII name and password", files.pfxUnicode, 0, "sénha"},
    };
    OpenManager();
    int imported = 0;
    // The imports pile up on one token, so after the nth case the token must hold n of each
    // object. A file whose private key or public key got lost would break the count at its own
    // case, which the trace names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Import(c.path, c.filter, c.password);
        EXPECT_EQ(Message(), "Certificate has been imported successfully.");
        ++imported;
        EXPECT_EQ(CountObjects(), (ObjectCounts{imported, imported, imported}));
        ExpectBalanced(c.name);
    }
    const std::vector<wxString> alice = {"Alice Example [Alice Example]", "  Public Key",
                                         "  Private Key"};
    // The files carry the same holder, so the tree must show the same three rows once for each
    // import: four imports give twelve rows.
    std::vector<wxString> expected;
    for (int i = 0; i < imported; ++i)
        expected.insert(expected.end(), alice.begin(), alice.end());
    EXPECT_EQ(TreeTexts(), expected);
    // The new certificate is selected, so it can be made the default.
    EXPECT_TRUE(Enabled("ID_BTN_SET_AS_DEFAULT", manager));
    // The list is refilled after an import with the rows of TokenInfoRows, and index 11 is the
    // first of the two that depend on the fresh token read.
    EXPECT_EQ(infoList->GetItemCount(), 15);
    EXPECT_EQ(infoList->GetItemText(11, 0), "Free Public Space");
}

TEST_F(CertificateManagerTest, ImportRefusalsLeaveTheTokenUnchanged)
{
    const TestFiles& files = Files();
    const wxString failed = "Failed to import the certificate. ";
    // A null password also states where the refusal must come. The path that is too long has the
    // PFX filter, yet no prompt is registered for it: the import has to give up before asking for
    // a password.
    const struct {
        const char* name;
        std::string path;
        int filter;
        const char* password;
        wxString message;
    } cases[] = {
        {"wrong password", files.pfxAes, 0, "wrong", failed + "The password is incorrect."},
        {"PEM text as CER", files.alicePem, 2, nullptr,
         failed + "Certificate file has invalid attributes."},
        {"PEM text as P7B", files.alicePem, 3, nullptr,
         failed + "Certificate file has invalid attributes."},
        {"a PFX under the CER filter", files.pfxAes, 2, nullptr,
         failed + "Certificate file has invalid attributes."},
        {"bundle with only a CRL", files.crlOnlyP7b, 4, nullptr,
         failed + "Certificate file has invalid attributes."},
        {"garbage", files.garbage, 3, nullptr, failed + "Certificate file has invalid attributes."},
        {"missing file", files.folder + "/gone.cer", 2, nullptr,
         failed + "Unable to open the specified file."},
        {"a path too long for the loader", files.longPathPfx, 0, nullptr,
         failed + "The path of the file is too long."},
    };
    OpenManager();
    // The balance is checked after each refusal, so a pause or hold left behind is blamed on the
    // case that left it. The object count is taken once after the loop, which is enough because
    // nothing in between removes objects.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Import(c.path, c.filter, c.password);
        EXPECT_EQ(Message(), c.message);
        ExpectBalanced(c.name);
    }
    EXPECT_EQ(CountObjects(), ObjectCounts{});

    // A cancelled file dialog and a cancelled password prompt.
    manager->SetFileChooser({nullptr, [](wxWindow*, int&) { return wxString(); }});
    // An empty path is how the chooser reports a cancelled file dialog. No password prompt is
    // registered, so the import must end there.
    Press("ID_BTN_IMPORT");
    EXPECT_EQ(Message(), "No certificate has been imported because the operation was cancelled. ");
    manager->SetFileChooser({nullptr, [&files](wxWindow*, int& filter) {
                                 filter = 0;
                                 return wxString::FromUTF8(files.pfxAes);
                             }});
    // This time a file is chosen and the cancel comes one step later, at the password. Both roads
    // end with the same sentence.
    ExpectDialog("Tovrik - P12/PFX Password Required",
                 [](wxDialog& dlg) { PressButton("ID_BTN_CANCEL", &dlg); });
    Press("ID_BTN_IMPORT");
    EXPECT_EQ(Message(), "No certificate has been imported because the operation was cancelled. ");
    ExpectBalanced("cancelled import");
    EXPECT_EQ(CountObjects(), ObjectCounts{});
}

TEST_F(CertificateManagerTest, ImportsDerAndBundlesAsPublicKeyAndCertificate)
{
    const TestFiles& files = Files();
    OpenManager();
    // The single certificate goes in first, so it stands at index 0 of the records used below; the
    // bundle's three follow in their file order.
    Import(files.aliceTrailing, 2);
    EXPECT_EQ(Message(), "Certificate has been imported successfully.");
    Import(files.threeP7b, 3);
    EXPECT_EQ(Message(), "Certificate has been imported successfully.");
    EXPECT_EQ(TreeTexts(), (std::vector<wxString>{
                               "Alice Example [Alice Example]", "  Public Key",
                               "Bundle one [Bundle one]", "  Public Key",
                               "Bundle two [Bundle two]", "  Public Key",
                               "Bundle three [Bundle three]", "  Public Key"}));
    EXPECT_EQ(CountObjects(), (ObjectCounts{4, 4, 0}));

    // The certificate value is the file as it was, trailing bytes included,
    // and the public key carries the certificate's key.
    const std::string out = Files().folder + "/read-back.der";
    // This is a copy, not a view of the manager's records. It still describes these four
    // certificates after the import of the long subject further down, which the count of
    // identifiers at the end depends on.
    const CertificateRecords records = manager->Records();
    // The identifier whole, as drawn for the import: the text the manager
    // shows of it ends at its last non-zero byte, one byte short (and the
    // read finding nothing) once in 256 draws.
    std::string id;
    for (const std::uint8_t byte : records.certificates[0].id)
        id += wxString::Format("%02X", byte).ToStdString();
    // The value is read back with a separate tool rather than through the manager's own code, so
    // an error made alike in writing and reading would not cancel out.
    Pkcs11Tool({"--login", "--pin", "1234", "--read-object", "--type", "cert", "--id", id, "-o", out});
    EXPECT_EQ(ReadFile(out), ReadFile(files.aliceTrailing));
    Bytes modulus, bits, serial;
    TovrikCryptoki& cryptoki = mwtest::Cryptoki();
    ASSERT_EQ(ReadAttribute(cryptoki, mainSession, records.publicKeyHandles[0], CKA_MODULUS, modulus),
              CKR_OK);
    EXPECT_EQ(modulus.size(), 256u);
    ASSERT_EQ(ReadAttribute(cryptoki, mainSession, records.publicKeyHandles[0], CKA_MODULUS_BITS,
                            bits),
              CKR_OK);
    // The attribute arrives as raw bytes. Starting from zero and copying at most the size of a
    // CK_ULONG keeps a longer answer from writing past the variable. The 256 modulus bytes checked
    // above make 256 * 8 = 2048 bits.
    CK_ULONG bitCount = 0;
    std::memcpy(&bitCount, bits.data(), std::min(bits.size(), sizeof bitCount));
    EXPECT_EQ(bitCount, 2048u);
    ASSERT_EQ(ReadAttribute(cryptoki, mainSession, records.certificateHandles[0],
                            CKA_SERIAL_NUMBER, serial),
              CKR_OK);
    // CKA_SERIAL_NUMBER holds the whole DER integer: tag 02, length 0A for ten bytes, then the
    // number. The 00 in front of 8F is part of it, since a first byte with its top bit set would
    // read as negative.
    EXPECT_EQ(serial, (Bytes{0x02, 0x0A, 0x00, 0x8F, 1, 2, 3, 4, 5, 6, 7, 8}));

    // A subject longer than any fixed buffer is read whole.
    Import(files.longSubjectCer, 2);
    EXPECT_EQ(Message(), "Certificate has been imported successfully.");
    const CertificateRecords withLong = manager->Records();
    // Four certificates were there before, so the new one is the fifth, at index 4.
    ASSERT_EQ(withLong.certificates.size(), 5u);
    EXPECT_GT(withLong.certificates[4].subject.size(), 1000u);
    EXPECT_EQ(withLong.certificates[4].subjectText, "Long Subject");

    // Every identifier differs: the bundle's three and the single one.
    std::set<Bytes> ids;
    // A set drops duplicates, so four entries left from four certificates prove the identifiers
    // differ. Were two the same, the keys of one certificate could be taken for those of the
    // other.
    for (const CertificateRecord& certificate : records.certificates)
        ids.insert(certificate.id);
    EXPECT_EQ(ids.size(), 4u);
}

// Files that are not what the chosen filter says, chosen in the real open
// dialog under the P7B filter: each is refused with a message, the utility
// neither crashes nor waits, and nothing reaches the token.
TEST_F(CertificateManagerTest, DamagedFilesAndAFifoAreRefusedThroughTheImportDialog)
{
    const std::string d = Files().folder + "/";
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // on disk before the path is returned. The short byte strings below hold no zero byte, which
    // matters because their length is found by looking for one.
    auto write = [](const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    };
    // A content-info of type signed data (or signed and enveloped data)
    // that carries no content at all: 13 bytes.
    const std::string signedNoContent =
        write(d + "signed-no-content.p7b", "\x30\x0B\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02");
    const std::string envelopedNoContent =
        write(d + "enveloped-no-content.p7b", "\x30\x0B\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x04");
    const std::string bundle = ReadFile(Files().threeP7b);
    const std::string truncated = write(d + "truncated.p7b", bundle.substr(0, bundle.size() / 2));
    // A real bundle, padded past the size no certificate file reaches.
    std::string padded = bundle;
    // One byte over the limit is the smallest size that must be refused. The file still begins
    // with a good bundle, so its size is what sets it apart from one that imports.
    padded.resize(kMaxCertificateFileBytes + 1, '\0');
    const std::string tooLarge = write(d + "too-large.p7b", padded);
    const std::string fifo = d + "pipe.p7b";
    // mkfifo fails when the path already exists, as it would after a run that stopped before the
    // removal at the end.
    fs::remove(fifo);
    // A plain open for reading on a FIFO waits until someone opens it for writing, and nobody does
    // here. An import that opened it that way would hang instead of showing its message.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const wxString failed = "Failed to import the certificate. ";
    const struct {
        const char* name;
        std::string path;
        wxString message;
    } cases[] = {
        {"signed data without content", signedNoContent,
         failed + "Certificate file has invalid attributes."},
        {"signed and enveloped data without content", envelopedNoContent,
         failed + "Certificate file has invalid attributes."},
        {"truncated bundle", truncated, failed + "Certificate file has invalid attributes."},
        {"larger than any certificate file", tooLarge,
         failed + "Certificate file has invalid attributes."},
        {"a FIFO", fifo, failed + "Unable to open the specified file."},
    };
    OpenManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These cases answer the real file dialog and do not replace the chooser, so the path goes
        // the way a person's choice would.
        ExpectFileDialog("Import Certificate", wxString::FromUTF8(c.path), 3);  // P7B
        Press("ID_BTN_IMPORT");
        EXPECT_EQ(Message(), c.message);
        ExpectBalanced(c.name);
        EXPECT_TRUE(Enabled("ID_BTN_IMPORT", manager));
    }
    EXPECT_EQ(CountObjects(), ObjectCounts{});
    fs::remove(fifo);
}

// The parser on bytes alone, as a fuzz target would call it: every cut of
// a good file, and the files whose optional parts are missing, give no
// certificate and do no harm; the whole file gives its certificates.
TEST_F(CertificateManagerTest, ParserTakesAnyBytes)
{
    const struct {
        std::string file;
        CertificateFileKind kind;
        size_t certificates;
    } wholes[] = {
        {ReadFile(Files().threeP7b), CertificateFileKind::Bundle, 3},
        {ReadFile(Files().aliceCer), CertificateFileKind::Single, 1},
    };
    for (const auto& whole : wholes) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(whole.file.data());
        // The loop stops one short of the full size, so it covers every proper prefix, the empty
        // one included. ASSERT ends the test at the first length that yields a certificate and
        // prints that length.
        for (size_t length = 0; length < whole.file.size(); ++length)
            ASSERT_TRUE(ParseCertificateBytes(bytes, length, whole.kind).empty()) << length;
        EXPECT_EQ(ParseCertificateBytes(bytes, whole.file.size(), whole.kind).size(),
                  whole.certificates);
    }
    // Signed data, signed and enveloped data, enveloped data, data: the
    // content-info alone, then with an empty explicit content.
    for (const std::uint8_t type : {0x02, 0x04, 0x03, 0x01}) {
        const std::uint8_t alone[] = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48,
                                      0x86, 0xF7, 0x0D, 0x01, 0x07, type};
        EXPECT_TRUE(ParseCertificateBytes(alone, sizeof alone, CertificateFileKind::Bundle).empty())
            << int(type);
    }
}

TEST_F(CertificateManagerTest, ReaderRefusesNonRsaBeforeTheCertificateExists)
{
    OpenManager();
    // The import is called directly, without the window, to see its return code. The certificate
    // holds an elliptic curve key, and the empty count below shows that the refusal came before
    // either a public key or a certificate was left on the token.
    const unsigned long result = ImportCertificateFile(mwtest::Cryptoki(), mainSession,
                                                       wxString::FromUTF8(Files().ecCer),
                                                       CertificateFileKind::Single);
    EXPECT_EQ(result, CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(CountObjects(), ObjectCounts{});
    // The kind is taken at the caller's word: a good bundle read as a single certificate gives an
    // empty list and is not recognised by its content.
    EXPECT_TRUE(ReadCertificateFile(wxString::FromUTF8(Files().threeP7b),
                                    CertificateFileKind::Single)
                    .empty());
}

TEST_F(CertificateManagerTest, ExportWritesTheExactDerBytes)
{
    LoadPfx(Files().pfxAes);
    OpenManager();
    const std::string out = Files().folder + "/exported.cer";
    // The target already holds other text. Equal bytes at the end then show that the export
    // replaced the old content and neither appended to it nor left it alone.
    std::ofstream(out) << "an older file that is replaced";
    wxString suggested;
    manager->SetFileChooser({[&](wxWindow*, const wxString& name) {
                                 suggested = name;
                                 return wxString::FromUTF8(out);
                             },
                             nullptr});
    SelectRow("Alice Example [Alice Example]");
    ExpectDialog("Tovrik - Export Certificate",
                 [](wxDialog& dlg) { PressButton("ID_BTN_YES", &dlg); });
    Press("ID_BTN_EXPORT");
    EXPECT_EQ(Message(), "Certificate has been exported successfully.");
    // The proposed name is the certificate's name with ".cer" added, not the row's full text with
    // its bracketed part.
    EXPECT_EQ(suggested, "Alice Example.cer");
    EXPECT_EQ(ReadFile(out), ReadFile(Files().aliceCer));
    // OpenSSL reads the result as DER, which checks the file's form independently of the fixture
    // it was compared with.
    EXPECT_NE(OpenSsl({"x509", "-inform", "DER", "-in", out, "-noout", "-subject"})
                  .find("Alice Example"),
              std::string::npos);
    ExpectBalanced("export");

    // Cancelled, and a key row selected.
    manager->SetFileChooser({[](wxWindow*, const wxString&) { return wxString(); }, nullptr});
    Press("ID_BTN_EXPORT");
    EXPECT_EQ(Message(),
              "Certificate has not been exported because the operation was cancelled. ");
    // This key belongs to a certificate, so it cannot be deleted by itself and Delete is off. A
    // loose key's row has Delete enabled, as a later test shows.
    SelectRow("Public Key");
    EXPECT_FALSE(Enabled("ID_BTN_EXPORT", manager));
    EXPECT_FALSE(Enabled("ID_BTN_VIEW", manager));
    EXPECT_FALSE(Enabled("ID_BTN_DELETE", manager));
    ExpectBalanced("cancelled export");
}

TEST_F(CertificateManagerTest, DeleteRemovesTheCertificateWithItsKeysOnly)
{
    LoadPfx(Files().pfxAes);
    LoadPfx(Files().pfx3des);
    OpenManager();
    ASSERT_EQ(CountObjects(), (ObjectCounts{2, 2, 2}));
    // A copy from before the delete. Both rows show the same text, so the identifiers are what can
    // tell which certificate was left.
    const CertificateRecords before = manager->Records();

    SelectRow("Alice Example [Alice Example]");  // the first one
    Confirm("Delete Certificate", false);
    Press("ID_BTN_DELETE");
    EXPECT_EQ(Message(),
              "Certificate has not been deleted because the operation was cancelled. ");
    EXPECT_EQ(CountObjects(), (ObjectCounts{2, 2, 2}));

    SelectRow("Alice Example [Alice Example]");
    Confirm("Delete Certificate");
    Press("ID_BTN_DELETE");
    EXPECT_EQ(Message(), "Certificate has been deleted successfully.");
    EXPECT_EQ(CountObjects(), (ObjectCounts{1, 1, 1}));
    // The one left is the second certificate with its own keys.
    const CertificateRecords after = manager->Records();
    ASSERT_EQ(after.certificates.size(), 1u);
    // The first row was selected, so the survivor must carry the identifier that stood at index 1.
    // Its two key flags show that the delete did not take the other certificate's keys.
    EXPECT_EQ(after.certificates[0].id, before.certificates[1].id);
    EXPECT_TRUE(after.certificates[0].hasPrivateKey && after.certificates[0].hasPublicKey);
    ExpectBalanced("delete");
}

TEST_F(CertificateManagerTest, AfterADeleteNoActionReachesTheRowLeftUnselected)
{
    LoadPfx(Files().pfxAes);
    LoadPfx(Files().pfx3des);
    OpenManager();
    SelectRow("Alice Example [Alice Example]");
    Confirm("Delete Certificate");
    Press("ID_BTN_DELETE");
    ASSERT_EQ(Message(), "Certificate has been deleted successfully.");
    ASSERT_EQ(CountObjects(), (ObjectCounts{1, 1, 1}));

    // The rebuild selected the last row and unselected it: nothing shows
    // selected, and nothing acts as if it were.
    auto* tree = FindControl<wxTreeCtrl>("ID_TREE_ITEMS", manager);
    const wxTreeItemId current = tree->GetSelection();
    // The tree can report a current item that is not highlighted. Both conditions are tested
    // together because GetSelection by itself would make the unselected row look chosen.
    EXPECT_FALSE(current.IsOk() && tree->IsSelected(current));
    // Both ways on are arranged to be noticed: a View that went ahead would meet a library that
    // does not exist and show another message, and an Export would call the chooser, which records
    // a failure.
    manager->SetViewerLibraryPath(wxString::FromUTF8(mwtest::TestRoot() + "/no-viewer.so"));
    manager->SetFileChooser({[](wxWindow*, const wxString& name) {
                                 ADD_FAILURE() << "Export proposed " << name;
                                 return wxString();
                             },
                             nullptr});
    const std::pair<const char*, const char*> refusals[] = {
        {"ID_BTN_VIEW", "Please select a certificate to be viewed. "},
        {"ID_BTN_EXPORT", "Please select a certificate to be exported. "},
        {"ID_BTN_DELETE", "Please select a certificate or a key to be deleted. "},
        {"ID_BTN_SET_AS_DEFAULT",
         "Please select a certificate to be set as Windows logon default certificate. "},
    };
    for (const auto& [button, refusal] : refusals) {
        SCOPED_TRACE(button);
        EXPECT_FALSE(Enabled(button, manager));
        // No confirmation is expected: one that came would fail the test.
        ClickEvenIfOff(button, manager);
        // Had the click started a worker after all, its message could come later. Waiting for idle
        // first means the text read next is the final one.
        EXPECT_TRUE(WaitIdle());
        EXPECT_EQ(Message(), wxString(refusal));
    }
    EXPECT_TRUE(Enabled("ID_BTN_DELETE_ALL", manager));
    EXPECT_TRUE(Enabled("ID_BTN_IMPORT", manager));
    EXPECT_EQ(CountObjects(), (ObjectCounts{1, 1, 1}));
    ExpectBalanced("actions without a selection");
    SaveScreenshot(manager, "certificate-manager-nothing-selected.png");

    // Choosing the row brings its actions back.
    SelectRow("Alice Example [Alice Example]");
    for (const char* button : {"ID_BTN_VIEW", "ID_BTN_EXPORT", "ID_BTN_DELETE"})
        EXPECT_TRUE(Enabled(button, manager)) << button;
}

TEST_F(CertificateManagerTest, DeleteOfALooseKeyTakesTheKeyTheRowNames)
{
    // Two loose private keys with CKA_ID 01 and 01 02.
    for (const char* id : {"01", "0102"})
        Pkcs11Tool({"--login", "--pin", "1234", "--keypairgen", "--key-type", "rsa:1024", "--id",
                    id});
    OpenManager();
    const std::vector<wxString> rows = TreeTexts();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(Message(), "There are 4 keys found in the token.");

    SelectRow("Private Key [0102]");
    EXPECT_TRUE(Enabled("ID_BTN_DELETE", manager));
    Confirm("Delete Private Key");
    Press("ID_BTN_DELETE");
    EXPECT_EQ(Message(), "Private key has been deleted successfully.");
    EXPECT_EQ(TreeTexts(), (std::vector<wxString>{"Private Key [01]", "Public Key [01]",
                                                  "Public Key [0102]"}));
    // Two pairs made four keys; the delete took one private key, leaving two public keys and one
    // private key. The public key of the same identifier stays, because a loose key is deleted by
    // itself.
    EXPECT_EQ(CountObjects(), (ObjectCounts{0, 2, 1}));
}

TEST_F(CertificateManagerTest, DeleteAllRemovesEveryListedObject)
{
    LoadPfx(Files().pfxAes);
    Pkcs11Tool({"--login", "--pin", "1234", "--keypairgen", "--key-type", "rsa:1024", "--id", "07"});
    OpenManager();
    // One certificate: the single-certificate texts.
    Confirm("Delete Certificate");
    // The wording follows the number of certificates, here one, while the work covers the loose
    // key pair too. The count of zero below would catch a delete that stopped at the certificate
    // and its own keys.
    Press("ID_BTN_DELETE_ALL");
    EXPECT_EQ(Message(), "Certificate has been deleted successfully.");
    EXPECT_TRUE(TreeTexts().empty());
    EXPECT_EQ(CountObjects(), ObjectCounts{});

    // Two certificates are needed this time, because the helper expects the title and sentence for
    // more than one.
    LoadPfx(Files().pfxAes);
    LoadPfx(Files().pfx3des);
    ReloadAndDeleteAll();
    ExpectBalanced("delete all");
}

TEST_F(CertificateManagerTest, DeleteAllEndsWithItsSentenceWhenTheEmptiedTreeSettles)
{
    // An emptied tree selects its hidden root by itself when it is next
    // idle, which may come after the worker's last sentence: that must not
    // wipe the sentence. The first round lets the tree settle on its own
    // time; the second forces the late case, a tree still without a
    // selection once the sentence is shown.
    auto* tree = static_cast<wxTreeCtrl*>(nullptr);
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "settling after the sentence" : "settling on its own time");
        LoadPfx(Files().pfxAes);
        LoadPfx(Files().pfx3des);
        // The second round keeps the manager of the first, so the tree pointer found then stays
        // good. Only its content is read again after the two imports.
        if (manager == nullptr) {
            OpenManager();
            tree = FindControl<wxTreeCtrl>("ID_TREE_ITEMS", manager);
        } else {
            manager->LoadCertificateTree();
            manager->EnableButtons(true);
        }
        Confirm("Delete All Certificates");
        Press("ID_BTN_DELETE_ALL");
        const wxString done = "All certificates have been deleted successfully.";
        ASSERT_EQ(Message(), done);
        if (late)
            tree->Unselect();
        // Waiting until the tree has a selection proves that the event in question has taken
        // place. Checking the sentence sooner would pass without having tested anything.
        ASSERT_TRUE(RunUntil([tree] { return tree->GetSelection().IsOk(); }, 20000));
        EXPECT_EQ(Message(), done);
        EXPECT_EQ(CountObjects(), ObjectCounts{});
    }
    ExpectBalanced("delete all");
}

// A certificate a PFX brings beside the holder's carries the identifier of
// its own key, so it shows without keys: it cannot be the logon default,
// the holder's can, Delete takes it alone and Delete All with the rest.
TEST_F(CertificateManagerTest, AChainCertificateShowsWithoutKeys)
{
    LoadPfx(Files().pfxChain);
    OpenManager();
    // Two certificates but one key pair: the second certificate brought no key of its own to the
    // token.
    ASSERT_EQ(CountObjects(), (ObjectCounts{2, 1, 1}));
    const std::vector<wxString> alice = {"Alice Example [Alice Example]", "  Public Key",
                                         "  Private Key"};
    std::vector<wxString> expected = alice;
    expected.push_back("Elliptic [Elliptic]");
    EXPECT_EQ(TreeTexts(), expected);

    ASSERT_TRUE(SelectRow("Elliptic [Elliptic]"));
    // The logon default needs a private key behind the certificate, whereas a delete does not. The
    // two buttons therefore differ on this row.
    EXPECT_FALSE(Enabled("ID_BTN_SET_AS_DEFAULT", manager));
    EXPECT_TRUE(Enabled("ID_BTN_DELETE", manager));
    ASSERT_TRUE(SelectRow("Alice Example [Alice Example]"));
    Confirm("Set Window Logon Default Certificate");
    Press("ID_BTN_SET_AS_DEFAULT");
    EXPECT_EQ(Message(), "Windows logon default certificate has been set successfully.");
    // The holder's certificate is listed first, so its mark is 1 and the chain certificate's stays
    // 0.
    EXPECT_EQ(LogonDefaults(), (std::vector<std::uint8_t>{1, 0}));

    ASSERT_TRUE(SelectRow("Elliptic [Elliptic]"));
    Confirm("Delete Certificate");
    Press("ID_BTN_DELETE");
    EXPECT_EQ(Message(), "Certificate has been deleted successfully.");
    EXPECT_EQ(CountObjects(), (ObjectCounts{1, 1, 1}));
    expected = alice;
    // Deleting the other certificate must leave the default mark alone. The row keeps its suffix
    // after the tree was built again.
    expected[0] += " - Default";
    EXPECT_EQ(TreeTexts(), expected);

    // Brought back by a second import, and gone with everything else.
    LoadPfx(Files().pfxChain);
    // The second import adds two certificates to the one left, so the token holds three and the
    // helper's texts for more than one apply.
    ReloadAndDeleteAll();
    ExpectBalanced("chain certificate");
}

TEST_F(CertificateManagerTest, LogonDefaultMovesToExactlyOneCertificate)
{
    for (const std::string& file : {Files().pfxAes, Files().pfx3des, Files().pfxRc2})
        LoadPfx(file);
    OpenManager();
    auto* tree = FindControl<wxTreeCtrl>("ID_TREE_ITEMS", manager);
    // The three rows have the same text, so they are found by position: 0 is the first child, and
    // each step moves one sibling on. The item is looked up anew at each use because an id taken
    // before the tree was rebuilt may no longer name a row.
    auto certificateRow = [&](int n) {
        wxTreeItemIdValue cookie;
        wxTreeItemId item = tree->GetFirstChild(tree->GetRootItem(), cookie);
        while (n-- > 0)
            item = tree->GetNextChild(tree->GetRootItem(), cookie);
        return item;
    };
    // The second round is the one that proves the move. After 1 the marks are {0, 1, 0}; after 2
    // they must be {0, 0, 1}, which fails if the old mark was not cleared.
    for (int chosen : {1, 2}) {
        tree->SelectItem(certificateRow(chosen));
        EXPECT_TRUE(Enabled("ID_BTN_SET_AS_DEFAULT", manager));
        Confirm("Set Window Logon Default Certificate");
        Press("ID_BTN_SET_AS_DEFAULT");
        EXPECT_EQ(Message(), "Windows logon default certificate has been set successfully.");
        std::vector<std::uint8_t> expected(3, 0);
        expected[chosen] = 1;
        EXPECT_EQ(LogonDefaults(), expected);
        EXPECT_EQ(tree->GetItemText(certificateRow(chosen)),
                  "Alice Example [Alice Example] - Default");
        tree->SelectItem(certificateRow(chosen));
        // The certificate that already is the default cannot be set again, so its button goes off
        // although the row is selected.
        EXPECT_FALSE(Enabled("ID_BTN_SET_AS_DEFAULT", manager));
    }
    ExpectBalanced("set default");
}

// Each operation, with a failure injected at each of its library calls,
// ends with polling resumed, the busy mark clear, propagation released and
// its failure sentence shown.
TEST_F(CertificateManagerTest, EveryFailureRoadEndsBalanced)
{
    const TestFiles& files = Files();
    struct Case {
        const char* name;
        const char* call;
        const char* rv;
        std::function<void(CertificateManagerTest&)> act;
        wxString message;
    };
    // The returned lambda runs later, in the loop over the cases, so it copies its arguments. It
    // takes the test as a parameter because the table is built before any case acts.
    auto import = [](std::string path, int filter, const char* password) {
        return [path, filter, password](CertificateManagerTest& t) {
            t.Import(path, filter, password);
        };
    };
    // A null title means that no confirmation is expected, which is the case for View.
    auto onFirstCertificate = [](const char* title, const char* button) {
        return [title, button](CertificateManagerTest& t) {
            t.SelectRow("Alice Example [Alice Example]");
            if (title != nullptr)
                t.Confirm(title);
            t.Press(button);
        };
    };
    const wxString general = "The requested function could not be performed.";
    // The library call named in a row picks the step that fails, so the three CER imports break at
    // successive stages of one operation and must report three different sentences.
    const std::vector<Case> cases = {
        {"import PFX, loader", "C_TVL_LoadCert", "0x31", import(files.pfxAes, 0, "secret"),
         "Failed to import the certificate. Token already has the maximum number of certificates."},
        {"import CER, public key", "C_CreateObject", "0x6", import(files.aliceCer, 2, nullptr),
         "Failed to import the certificate. " + general},
        {"import CER, refresh", "C_TVL_RefreshTokenFlag", "0x6",
         import(files.aliceCer, 2, nullptr), "Failed to refresh certificate list. " + general},
        {"import CER, token information", "C_GetTokenInfo", "0x6",
         import(files.aliceCer, 2, nullptr), "Failed to get token information. " + general},
        {"delete, certificate", "C_DestroyObject", "0x6",
         onFirstCertificate("Delete Certificate", "ID_BTN_DELETE"),
         "Failed to delete the certificate. " + general},
        {"delete all", "C_DestroyObject", "0x6",
         [](CertificateManagerTest& t) {
             // The title is the one for several certificates, which holds because two were loaded
             // before the loop and the earlier cases leave at least two in place.
             t.Confirm("Delete All Certificates");
             t.Press("ID_BTN_DELETE_ALL");
         },
         "Failed to delete all certificates. " + general},
        {"set default", "C_SetAttributeValue", "0x6",
         onFirstCertificate("Set Window Logon Default Certificate", "ID_BTN_SET_AS_DEFAULT"),
         "Failed to set Windows logon default certificate. " + general},
        {"export, value", "C_GetAttributeValue", "0x6",
         [](CertificateManagerTest& t) {
             t.manager->SetFileChooser(
                 {[](wxWindow*, const wxString&) { return wxString("/tmp/never-written.cer"); },
                  nullptr});
             t.SelectRow("Alice Example [Alice Example]");
             t.Press("ID_BTN_EXPORT");
         },
         "Failed to export the certificate. " + general},
        {"view, value", "C_GetAttributeValue", "0x6",
         onFirstCertificate(nullptr, "ID_BTN_VIEW"),
         "Failed to load certificate details. " + general},
        {"export, re-login", "C_TVL_Login", "0x6",
         [](CertificateManagerTest& t) {
             // The chooser answers as if cancelled, yet the expected message is the login failure.
             // The login comes after the dialog whatever was chosen, and its failure takes
             // precedence over the cancel.
             t.manager->SetFileChooser({[](wxWindow*, const wxString&) { return wxString(); },
                                        nullptr});
             t.SelectRow("Alice Example [Alice Example]");
             t.Press("ID_BTN_EXPORT");
         },
         "Failed to export the certificate. " + general},
    };
    LoadPfx(files.pfxAes);
    LoadPfx(files.pfx3des);
    OpenManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is set just before the action, after the certificates were loaded and the
        // manager was opened, so that the action is what meets it and not the setup.
        RunVexotoken({"fail", c.call, c.rv, "1"});
        c.act(*this);
        EXPECT_EQ(Message(), c.message);
        ExpectBalanced(c.name);
        // The cases share one token and one manager. The fault has to be cleared before the
        // reload, which calls the library too and could run into what is left of it; the reload
        // then gives the next case a tree that matches the token.
        RunVexotoken({"fail", "--clear"});
        manager->LoadCertificateTree();
        manager->EnableButtons(true);
    }
}

// A worker that meets an exception of any kind, not only a failure it
// formed itself, ends like a failure: its sentence, the buttons, polling,
// the busy mark and the propagation hold are all given back. The exception
// comes from the shared flag's writer, thrown once on the worker.
TEST_F(CertificateManagerTest, WorkerEndsAnyExceptionLikeAFailure)
{
    LoadPfx(Files().pfxAes);
    LoadPfx(Files().pfx3des);
    // Atomic because the test sets it on the main thread while the writer reads and clears it on
    // the worker.
    std::atomic<std::uint32_t> throwAt{0};
    manager = new CertificateManagerDlg(MakeContext(), [this, &throwAt](std::uint32_t flag) {
        // The flags written on the main thread, such as the release on opening, pass untouched.
        // Clearing the value before the throw makes it a single exception, so the worker's own
        // cleanup can write the same flag again without being stopped.
        if (!wxIsMainThread() && flag == throwAt.load()) {
            throwAt = 0;
            throw std::runtime_error("injected");
        }
        flagsWritten.push_back(flag);
        return 0u;
    });
    manager->Show();
    const struct {
        const char* name;
        std::uint32_t throwAt;
        std::function<void(CertificateManagerTest&)> act;
        wxString message;
        // What the writer recorded, which leaves out the write that threw. When taking the hold
        // throws, the list is empty: there is no hold, so no release may follow. When the release
        // throws, it must be tried again, giving kHold and then kResume.
        std::vector<std::uint32_t> written;
    } cases[] = {
        {"import, as the hold is taken", PropagationSignal::kHold,
         [](CertificateManagerTest& t) { t.Import(Files().aliceCer, 2); },
         "Failed to import the certificate. ", {}},
        {"delete all, as the hold is released", PropagationSignal::kResume,
         [](CertificateManagerTest& t) {
             t.Confirm("Delete All Certificates");
             t.Press("ID_BTN_DELETE_ALL");
         },
         "Failed to delete all certificates. ",
         {PropagationSignal::kHold, PropagationSignal::kResume}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the flags of the opening and of the case before, so the comparison below sees this
        // action's writes only.
        flagsWritten.clear();
        throwAt = c.throwAt;
        c.act(*this);
        // Still holding a flag here would mean the action did not write it on a worker, and the
        // case would have tested an ordinary run.
        EXPECT_EQ(throwAt, 0u) << "nothing was thrown";
        // The sentence ends after its fixed part. The exception's own text, "injected", is not
        // shown to the person.
        EXPECT_EQ(Message(), c.message);
        EXPECT_EQ(flagsWritten, c.written);
        ExpectBalanced(c.name);
        EXPECT_TRUE(Enabled("ID_TREE_ITEMS", manager));
        EXPECT_TRUE(Enabled("ID_BTN_IMPORT", manager));
    }
}

// The slot choice's handler reads the token again; the choice is disabled,
// so only the program itself could fire it.
TEST_F(CertificateManagerTest, SlotChoiceReadsTheTreeAgain)
{
    OpenManager();
    EXPECT_TRUE(TreeTexts().empty());
    LoadPfx(Files().pfxAes);  // behind the manager's back
    auto* choice = FindControl<wxChoice>("ID_CBX_SLOT_LIST", manager);
    EXPECT_FALSE(choice->IsEnabled());
    // The event is built by hand and given to the control directly, since a disabled choice takes
    // no input. Row 0 is the reader already in use, so what changes in the tree comes from reading
    // the token again.
    wxCommandEvent chosen(wxEVT_CHOICE, choice->GetId());
    chosen.SetEventObject(choice);
    chosen.SetInt(0);
    choice->ProcessWindowEvent(chosen);
    EXPECT_EQ(TreeTexts(), (std::vector<wxString>{"Alice Example [Alice Example]", "  Public Key",
                                                  "  Private Key"}));
    ExpectBalanced("slot choice");
}

TEST_F(CertificateManagerTest, ReadinessWaitIsBounded)
{
    // Five tries 10 milliseconds apart keep the wait near 50 milliseconds. The setting is static
    // and outlives the test, hence the call at the end that puts back 40 tries of 250
    // milliseconds, about ten seconds in all.
    ManagerBase::SetReadyWait(5, std::chrono::milliseconds(10));
    OpenManager();
    // Set after the opening, so the import is what meets a token that does not become ready. The 0
    // further down turns it off again.
    RunVexotoken({"not-ready", "Reader A", "always"});
    Import(Files().aliceCer, 2);
    // The token's last "not ready" answer is what the message reports.
    EXPECT_EQ(manager->MessageText(),
              "Failed to get token information. The requested function could not be performed.");
    ExpectBalanced("import with a token that never becomes ready");
    RunVexotoken({"not-ready", "Reader A", "0"});
    ManagerBase::SetReadyWait(40, std::chrono::milliseconds(250));
}

TEST_F(CertificateManagerTest, CloseWaitsForTheRunningWorker)
{
    // The worker spends about two seconds waiting for the token to be ready.
    ManagerBase::SetReadyWait(20, std::chrono::milliseconds(100));
    RunVexotoken({"not-ready", "Reader A", "always"});
    OpenManager();
    manager->SetFileChooser({nullptr, [](wxWindow*, int& filter) {
                                 filter = 2;
                                 return wxString::FromUTF8(Files().aliceCer);
                             }});
    // The press is followed at once by a wait for the worker to be running, because Close has to
    // arrive in the middle of the work. The 20 tries of 100 milliseconds set above leave about two
    // seconds for that.
    PressButton("ID_BTN_IMPORT", manager);
    ASSERT_TRUE(RunUntil([&] { return manager->IsWorking(); }, 5000));
    manager->Close();
    // The window must outlive its worker, which still reports to it. A close that went through
    // here would leave the worker with a destroyed window.
    EXPECT_TRUE(manager->IsShown()) << "closed while its worker runs";
    ASSERT_TRUE(RunUntil([&] { return !manager->IsWorking(); }, 20000));
    ExpectBalanced("close during import");
    RunVexotoken({"not-ready", "Reader A", "0"});
    ManagerBase::SetReadyWait(40, std::chrono::milliseconds(250));
}

TEST_F(CertificateManagerTest, ViewerReceivesTheCertificate)
{
    LoadPfx(Files().pfxAes);
    OpenManager();
    SelectRow("Alice Example [Alice Example]");

    // A library that is missing or lacks the entry point.
    for (const std::string& path :
         {Files().folder + "/missing.so", mwtest::BinDir() + "/vexopkcs11.so"}) {
        // The first path has no file behind it; the second is a real library without the viewer's
        // function. Both must give the same plain sentence.
        manager->SetViewerLibraryPath(wxString::FromUTF8(path));
        Press("ID_BTN_VIEW");
        EXPECT_EQ(Message(), "Failed to load certificate details. ");
        // The row is chosen again before the next View, so each attempt starts with a certificate
        // selected.
        SelectRow("Alice Example [Alice Example]");
    }

    // The viewer of the program folder, closed with its Close button.
    manager->SetViewerLibraryPath(wxString::FromUTF8(mwtest::BinDir() + "/libtessalin.so"));
    // The details show the serial as 8f:01 and so on, without the 00 that the DER form puts in
    // front.
    ExpectDialog("Tovrik - Certificate Details", [](wxDialog& dlg) {
        const wxString text = FindControl<wxTextCtrl>("ID_TXT_DETAILS", &dlg)->GetValue();
        EXPECT_TRUE(text.Contains("Alice Example")) << text;
        EXPECT_TRUE(text.Contains("8f:01:02:03:04:05:06:07:08")) << text;
        PressButton("ID_BTN_CLOSE", &dlg);
    });
    Press("ID_BTN_VIEW");
    EXPECT_EQ(Message(), "Certificate Details window has been closed.");
    ExpectBalanced("view");
}

// View through the stand-in viewer: its answers and what it was handed.
TEST_F(CertificateManagerTest, ViewerAnswersDecideTheMessage)
{
    LoadPfx(Files().pfxAes);
    OpenManager();
    manager->SetViewerLibraryPath(VIEWER_DOUBLE_PATH);
    const std::string record = Files().folder + "/viewer-record.bin";
    setenv("VIEWER_DOUBLE_RECORD", record.c_str(), 1);
    // init is the viewer's answer to being initialised and result its answer to being shown. A
    // result of 0 or 1223 counts as an ordinary close, whereas 5 is reported as eight hex digits.
    // When init is not 0, the viewer must not be shown at all.
    const struct {
        const char* init;
        const char* result;
        wxString message;
    } cases[] = {
        {"0", "0", "Certificate Details window has been closed."},
        {"0", "1223", "Certificate Details window has been closed."},
        {"0", "5",
         "Failed to load certificate details. (CryptUIDlgViewCertificate Error: 0x00000005)"},
        {"1", "0", "Failed to load certificate details. "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("init ") + c.init + ", result " + c.result);
        setenv("VIEWER_DOUBLE_INIT", c.init, 1);
        setenv("VIEWER_DOUBLE_RESULT", c.result, 1);
        // A record left by the case before would satisfy the comparison, or break the check that
        // none was written, so it is removed first.
        std::remove(record.c_str());
        SelectRow("Alice Example [Alice Example]");
        Press("ID_BTN_VIEW");
        EXPECT_EQ(Message(), c.message);
        ExpectBalanced("view");
        if (std::string(c.init) == "0")
            EXPECT_EQ(ReadFile(record), "1\n" + ReadFile(Files().aliceCer));
        else
            EXPECT_FALSE(fs::exists(record)) << "shown although initialise failed";
    }
    // Environment variables belong to the process, so the tests that run after this one would
    // inherit them.
    unsetenv("VIEWER_DOUBLE_RECORD");
    unsetenv("VIEWER_DOUBLE_INIT");
    unsetenv("VIEWER_DOUBLE_RESULT");
}

// The re-login after the export dialog, on each of its roads.
TEST_F(CertificateManagerTest, ReLogInAfterTheExportDialog)
{
    const wxString cancelled =
        "Certificate has not been exported because the operation was cancelled. ";
    const struct {
        const char* name;
        // Each entry is a library call and the answer it is made to give. The second and third
        // rows break the login alike and differ in the answer of the logout, which is what decides
        // whether the person still counts as logged in.
        std::vector<std::vector<std::string>> faults;
        wxString message;
        bool stillLoggedIn;
    } cases[] = {
        {"already logged in: log out and in again", {}, cancelled, true},
        {"the token is gone", {{"C_TVL_Login", "0x100"}, {"C_Logout", "0x30"}}, cancelled, false},
        {"nobody to log out", {{"C_TVL_Login", "0x100"}, {"C_Logout", "0x101"}}, cancelled, true},
        {"the login fails", {{"C_TVL_Login", "0xA4"}},
         "Failed to export the certificate. The specified PIN is \"locked\", and cannot be used.", true},
    };
    LoadPfx(Files().pfxAes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case where the token is gone clears these three, so each round sets them again.
        // Without this the next manager would open on a slot that counts as logged out.
        slot.loggedIn = true;
        slot.cachedPIN = ScramblePIN("1234");
        tokenSlotCount = 1;
        OpenManager();
        for (const auto& fault : c.faults)
            RunVexotoken({"fail", fault[0], fault[1], "1"});
        manager->SetFileChooser({[](wxWindow*, const wxString&) { return wxString(); }, nullptr});
        SelectRow("Alice Example [Alice Example]");
        Press("ID_BTN_EXPORT");
        EXPECT_EQ(Message(), c.message);
        EXPECT_EQ(slot.loggedIn, c.stillLoggedIn);
        // The kept PIN must go together with the login state. A PIN left after the session ended
        // could be used for a login nobody asked for, and one cleared too early would make the
        // next login impossible.
        EXPECT_EQ(slot.cachedPIN.empty(), !c.stillLoggedIn);
        // The count of token slots drops to -1 only on the road where the token is gone.
        EXPECT_EQ(tokenSlotCount, c.stillLoggedIn ? 1 : -1);
        ExpectBalanced(c.name);
        if (!c.stillLoggedIn) {
            // The manager's session is closed: the next read fails cleanly.
            manager->SetFileChooser(
                {[](wxWindow*, const wxString&) { return wxString("/tmp/x.cer"); }, nullptr});
            SelectRow("Alice Example [Alice Example]");
            Press("ID_BTN_EXPORT");
            EXPECT_TRUE(Message().StartsWith("Failed to export the certificate. ")) << Message();
        }
        RunVexotoken({"fail", "--clear"});
        // Destroying the window and clearing the pointer lets the next round open a fresh manager,
        // which matters after a round that closed the session.
        manager->Destroy();
        manager = nullptr;
    }
}

// Through the main window: the Actions menu opens the manager, and a card
// pulled meanwhile makes the polling worker close it.
TEST_F(CertificateManagerTest, PulledCardClosesTheManagerOpenedFromTheMenu)
{
    LoadPfx(Files().pfxAes);
    mwtest::FakeApp app;
    TovrikFrm* frame = nullptr;
    // A failed assertion inside the helper would only leave the helper. The wrapper ends this test
    // as well, before the frame pointer is used.
    ASSERT_NO_FATAL_FAILURE(OpenLoggedInMainWindow(app, frame));

    wxString shown;
    ExpectDialog("Tovrik - Certificate Manager", [&](wxDialog& dlg) {
        shown = FindNamedWindow("ID_LBE_MESSAGE", &dlg)->GetLabel();
        EXPECT_EQ(StatusText(frame, 1), "Certificate Manager is currently active . . .");
        if (const char* folder = std::getenv("TOVRIK_SCREENSHOT_DIR")) {
            SaveScreenshot(frame, wxString::Format("%s/main-window-with-manager.png", folder));
            SaveScreenshot(&dlg, wxString::Format("%s/manager-from-menu.png", folder));
        }
        // The token is removed while the manager is open, and no button is pressed afterwards. The
        // dialog can therefore close only because the polling worker noticed the removal.
        RunVexotoken({"remove", "Reader A"});
    });
    ASSERT_TRUE(SendMenuCommand(frame, TovrikFrm::ID_MNU_CERTIFICATE_MANAGER));
    EXPECT_EQ(shown, "There is only 1 certificate found in the token.");
    // The command returns once the dialog has gone. The open mark, the busy mark and the pause
    // must be cleared on this road too, or the main window would stay blocked although no manager
    // is open.
    EXPECT_FALSE(frame->isCertificateManagerOpen);
    EXPECT_FALSE(frame->isBusy);
    EXPECT_FALSE(frame->Polling().IsPaused());
    // The worker is stopped first because it reports to the frame that is destroyed next.
    frame->StopPolling();
    frame->Destroy();
}

// The pause variants of the manager base, on a bare manager.
class PauseProbe : public ManagerBase {
public:
    PauseProbe(const ManagerContext& context, bool pauseOnlyWhenPolling)
        : ManagerBase(context, wxTRANSLATE("Certificate Manager"))
    {
        BuildCommonControls();
        SetPauseOnlyWhenPolling(pauseOnlyWhenPolling);
    }
    using ManagerBase::PausePolling;
    using ManagerBase::ResumePolling;

protected:
    std::vector<const char*> ChildDialogTitles() const override { return {}; }
    void EnableButtons(bool) override {}
};

TEST_F(CertificateManagerTest, PauseVariantsAndResumeWithoutAPause)
{
    ManagerContext context;
    context.polling = &polling;
    context.isBusy = &isBusy;
    // Answers that no polling worker runs. This is the condition under which the two variants part
    // ways.
    context.pollingRunning = [] { return false; };
    for (const bool secretKeyVariant : {true, false}) {
        SCOPED_TRACE(secretKeyVariant ? "secret key manager" : "other managers");
        auto* probe = new PauseProbe(context, secretKeyVariant);
        probe->PausePolling();
        EXPECT_TRUE(isBusy);
        // Without a polling worker the secret key manager only marks busy.
        EXPECT_EQ(polling.IsPaused(), !secretKeyVariant);
        probe->ResumePolling();
        EXPECT_FALSE(isBusy);
        EXPECT_FALSE(polling.IsPaused());
        probe->Destroy();
    }
    // A resume with no pause of its own leaves another holder's pause alone.
    auto* probe = new PauseProbe(context, false);
    // The pause is taken straight from the polling object, as another holder would, so the probe
    // has no pause on record. Its resume still clears the busy mark, which is why that is set by
    // hand here.
    polling.Pause();
    isBusy = true;
    probe->ResumePolling();
    EXPECT_TRUE(polling.IsPaused());
    EXPECT_FALSE(isBusy);
    // The pause belongs to the test, so the test gives it back.
    polling.Resume();
    probe->Destroy();
}

}  // namespace
