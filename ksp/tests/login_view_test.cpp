// The provider's dialogs in real windows under Xvfb: the PIN dialog appears
// with its caption, typed characters show as asterisks only, and Login logs
// in; the reader choice offers the readers and returns the chosen one.
#include <thread>

#include <wx/combobox.h>
#include <wx/uiaction.h>

#include "GuiHarness.h"
#include "KspRouter.h"
#include "LoginWindowTest.h"
#include "Login.h"
#include "LoginDialog.h"
#include "ProcessObjects.h"
#include "ReaderSelection.h"
#include "SmartCard.h"
#include "WxView.h"

using namespace router;

using LoginViewTest = LoginWindowTest;

// (One test per token: the process keeps the PKCS #11 library of the first.)
TEST_F(LoginViewTest, PinTypedIntoTheWindowIsMaskedAndLogsInAfterALoginOffTheMainThreadGotNoWindow) {
    ksp::ProcessObjects &process = ksp::Process();
    ASSERT_TRUE(process.library.Ready());
    ksp::KspProvider *provider = OpenOnToken();

    // A host that is a wx application itself shows windows on its main
    // thread only: a login on another thread gets no window, and leaves no
    // mark that would close the next.
    SECURITY_STATUS onWorker = 0;
    std::thread([&] { onWorker = ksp::Login(provider, 0); }).join();
    EXPECT_EQ(onWorker, NTE_NOT_FOUND);
    EXPECT_EQ(process.pinManager.dialogActive, 0u);
    EXPECT_TRUE(JournalLines("C_TVL_Login").empty());

    wxString shown;
    guitest::ExpectDialog("Tarvello KSP v1.0", [&](wxDialog &dialog) {
        wxWindow *field = guitest::FindNamedWindow("ID_EDT_PIN", &dialog);
        ASSERT_NE(field, nullptr);
        field->SetFocus();
        ASSERT_TRUE(guitest::RunUntil([&] { return field->HasFocus(); }));
        wxUIActionSimulator typist;
        typist.Text("4321");
        ASSERT_TRUE(guitest::RunUntil([&] { return field->GetLabel().length() == 4; }));
        shown = field->GetLabel();
        EXPECT_GT(guitest::ExpectTextsFit(&dialog, "PIN dialog"), 0);
        guitest::PressButton("ID_BTN_LOGIN", &dialog);
    });
    EXPECT_EQ(ksp::Login(provider, 0), 0);
    EXPECT_EQ(process.pinManager.dialogActive, 0u);
    EXPECT_EQ(shown, "****");
    EXPECT_EQ(process.pinManager.EntryCount(), 1u);
    const auto logins = JournalLines("C_TVL_Login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_NE(logins[0].find("rv=0x00000000"), std::string::npos) << logins[0];
    Close(provider);
}

TEST_F(LoginViewTest, ReaderChoiceWindowOffersTheReadersAndReturnsTheChosenOne) {
    pcsc_script::UseReaders({u"Reader B", u"Reader A"});
    guitest::ExpectDialog("Tarvello KSP v1.0", [](wxDialog &dialog) {
        auto *combo = guitest::FindControl<wxComboBox>("ID_CMB_READER", &dialog);
        ASSERT_NE(combo, nullptr);
        ASSERT_EQ(combo->GetCount(), 2u);
        EXPECT_EQ(combo->GetString(0), "Reader A");
        EXPECT_GT(guitest::ExpectTextsFit(&dialog, "reader choice"), 0);
        combo->SetSelection(1);
        wxCommandEvent chosen(wxEVT_COMBOBOX, combo->GetId());
        chosen.SetInt(1);
        combo->GetEventHandler()->ProcessEvent(chosen);
        guitest::PressButton("ID_BTN_OK", &dialog);
    });
    char16_t name[ksp::kReaderNameBufferChars] = {};
    EXPECT_EQ(ksp::SelectReader(name), 0);
    EXPECT_EQ(std::u16string(name), u"Reader B");
    const auto counters = pcsc_script::GetCounters();
    EXPECT_EQ(counters.established, counters.released);
    EXPECT_EQ(counters.listsAllocated, counters.listsFreed);
}
