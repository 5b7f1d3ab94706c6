// What the managers write to the token and show of it: object labels and
// application names in UTF-8 (read one character per byte when another
// program wrote them otherwise), and the token's size figures written the
// same way as the main window writes them.
#include "GuiHarness.h"

#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <fstream>
#include <regex>

#include "DataObjectManagerDlg.h"
#include "ManagerFixture.h"
#include "SecretKeyManagerDlg.h"
#include "TestSupport.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"

using namespace guitest;
using namespace mgrtest;

namespace {

constexpr int kWaitMs = 20000;
const char* const kCartao = "Cart\xC3\xA3o do Jo\xC3\xA3o";

// The labels a standard client lists for one kind of object, in its order.
std::vector<std::string> ListedLabels(const std::string& listing)
{
    const std::regex line("label: +(.*)");
    std::vector<std::string> labels;
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line);
         it != std::sregex_iterator(); ++it)
        labels.push_back((*it)[1]);
    return labels;
}

class ManagerTextsTest : public ManagerTest {
public:
    std::string ListObjects(const char* type) const
    {
        return Pkcs11Tool({"--login", "--pin", "1234", "--list-objects", "--type", type});
    }

    // A data object with exactly these label bytes, as a program that writes
    // its one-byte code page makes it.
    void CreateRawDataObject(const std::string& label)
    {
        CK_OBJECT_CLASS dataClass = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        char value[] = "v";
        CK_ATTRIBUTE create[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                 {CKA_TOKEN, &yes, 1},
                                 {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                                 {CKA_VALUE, value, 1}};
        CK_OBJECT_HANDLE handle = 0;
        ASSERT_EQ(mwtest::Cryptoki().CreateCryptoObject(mainSession, create, 4, &handle), CKR_OK);
    }
};

TEST_F(ManagerTextsTest, ObjectLabelsTravelAsUtf8)
{
    const wxString cartao = wxString::FromUTF8(kCartao);

    // Data objects: a standard client's UTF-8, and a Latin-1 label from
    // elsewhere, both read whole.
    const std::string file = mwtest::TestRoot() + "/value.bin";
    std::ofstream(file) << "v";
    Pkcs11Tool({"--login", "--pin", "1234", "--write-object", file, "--type", "data", "--label",
                kCartao, "--application-label", "Aplica\xC3\xA7\xC3\xA3o"});
    CreateRawDataObject("Jo\xE3o");
    auto* dataManager = new DataObjectManagerDlg(MakeContext());
    dataManager->Show();
    ASSERT_EQ(dataManager->Records().size(), 2u);
    EXPECT_EQ(dataManager->Records()[0].label, cartao);
    EXPECT_EQ(dataManager->Records()[0].application, wxString::FromUTF8("Aplica\xC3\xA7\xC3\xA3o"));
    EXPECT_EQ(dataManager->Records()[1].label, wxString::FromUTF8("Jo\xC3\xA3o"));
    dataManager->Destroy();

    // A secret key's label field takes the 32 bytes the token stores: 16
    // accented letters, not a 17th.
    auto* keyManager = new SecretKeyManagerDlg(MakeContext());
    keyManager->Show();
    const wxString sixteen(16, wxUniChar(0xE3));
    ExpectDialog("Tovrik - Secret Key Properties", [&](wxDialog& dlg) {
        auto* label = FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYLABEL", &dlg);
        label->SetFocus();
        label->SelectAll();
        label->WriteText(wxString(wxUniChar(0xE3)));
        for (int i = 0; i < 16; ++i)
            label->WriteText(wxString(wxUniChar(0xE3)));
        EXPECT_EQ(label->GetValue(), sixteen);
        PressButton("ID_BUTTON_ADD", &dlg);
    });
    PressButton("ID_BUTTON_ADD", keyManager);
    ASSERT_TRUE(RunUntil([keyManager] { return !keyManager->IsWorking(); }, kWaitMs));
    EXPECT_EQ(keyManager->MessageText(), "Secret key has been added successfully.");
    ASSERT_EQ(keyManager->Records().size(), 1u);
    EXPECT_EQ(keyManager->Records()[0].label, sixteen);
    EXPECT_EQ(ListedLabels(ListObjects("secrkey")),
              std::vector<std::string>{sixteen.utf8_string()});
    keyManager->Destroy();

    // A certificate's label is its subject's display name.
    const std::string stem = mwtest::TestRoot() + "/cartao";
    OpenSsl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", stem + ".key", "-out",
             stem + ".cer", "-outform", "DER", "-utf8", "-subj", std::string("/CN=") + kCartao,
             "-days", "30"});
    OpenManager();
    manager->SetFileChooser({nullptr, [stem](wxWindow*, int& chosen) {
                                 chosen = 2;  // CER
                                 return wxString::FromUTF8(stem + ".cer");
                             }});
    Press("ID_BTN_IMPORT");
    EXPECT_EQ(Message(), "Certificate has been imported successfully.");
    EXPECT_EQ(ListedLabels(ListObjects("cert")), std::vector<std::string>{kCartao});
}

// A free space above 2^31 (negative when taken as a signed 32-bit number)
// reads the same in the main window and after a manager refilled its list.
TEST_F(ManagerTextsTest, SizesAboveTwoToTheThirtyOneReadTheSameEverywhere)
{
    RunVexotoken({"set-limits", "Reader A", "--memory", "3000000000"});
    CreateRawDataObject("To delete");
    mwtest::FakeApp app;
    TovrikFrm* frame = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenLoggedInMainWindow(app, frame));
    const auto shown = [frame](const wxString& name) {
        for (long row = 0; row < 15; ++row)
            if (frame->GetInfoItemText(row, 0) == name)
                return frame->GetInfoItemText(row, 1);
        ADD_FAILURE() << "no row " << name;
        return wxString();
    };
    const auto onToken = [this] {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(mwtest::Cryptoki().GetTokenInfo(slot.slotId, &info), CKR_OK);
        return info;
    };
    EXPECT_EQ(shown("Total Public Space"), "3000000000");
    const CK_ULONG freeBefore = onToken().ulFreePublicMemory;
    ASSERT_GT(freeBefore, 0x80000000UL);
    EXPECT_EQ(shown("Free Public Space"), wxString::Format("%lu", freeBefore));

    // The manager deletes the object and refills the list with a fresh read.
    wxString afterManager;
    ExpectDialog("Tovrik - Data Object Manager", [&](wxDialog& dlg) {
        auto* list = FindControl<wxListCtrl>("ID_LIST_ITEMS", &dlg);
        list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        ExpectDialog("Tovrik - Delete Data Object",
                     [](wxDialog& box) { PressButton("ID_BTN_YES", &box); });
        PressButton("ID_BUTTON_DELETE", &dlg);
        auto* manager = dynamic_cast<ManagerBase*>(&dlg);
        EXPECT_TRUE(RunUntil([manager] { return !manager->IsWorking(); }, kWaitMs));
        EXPECT_EQ(manager->MessageText(), "The data object has been deleted successfully.");
        afterManager = shown("Free Public Space");
        dlg.Close();
    });
    ASSERT_TRUE(SendMenuCommand(frame, TovrikFrm::ID_MNU_DATA_OBJECT_MANAGER));
    const CK_ULONG freeAfter = onToken().ulFreePublicMemory;
    EXPECT_GT(freeAfter, freeBefore);
    EXPECT_EQ(afterManager, wxString::Format("%lu", freeAfter));

    // The main window's own read gives the same figures.
    frame->ShowTokenInformation(0);
    EXPECT_EQ(shown("Free Public Space"), afterManager);
    EXPECT_EQ(shown("Free Private Space"), afterManager);
    EXPECT_EQ(shown("Total Private Space"), "3000000000");
    frame->StopPolling();
    frame->Destroy();
}

}  // namespace
