// The PIN dialog in a real window under Xvfb: it appears with its caption,
// typed characters show as asterisks only, and Login logs in.
#include <wx/uiaction.h>

#include "GuiHarness.h"
#include "KspRouter.h"
#include "Login.h"
#include "LoginDialog.h"
#include "ProcessObjects.h"
#include "WxView.h"

using namespace router;

namespace {

class LoginViewTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        AddReaders({{"Reader A", true}});
        InitializeToken("Reader A", "4321");
        dlg::wxview::Install();
    }
};

} // namespace

TEST_F(LoginViewTest, PinTypedIntoTheWindowIsMaskedAndLogsIn) {
    ksp::ProcessObjects &process = ksp::Process();
    ASSERT_TRUE(process.library.Ready());
    CK_FUNCTION_LIST &p11 = *process.library.Standard();
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    ASSERT_EQ(p11.C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    ksp::KspProvider *provider = ksp::AllocateProvider(u"Tarvello KSP v1.0");
    provider->dwSlotId = slots[0];
    ASSERT_EQ(p11.C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &provider->hSession),
              CKR_OK);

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
        guitest::PressButton("ID_BTN_LOGIN", &dialog);
    });
    EXPECT_EQ(ksp::Login(provider, 0), 0);
    EXPECT_EQ(shown, "****");
    EXPECT_EQ(process.pinManager.EntryCount(), 1u);
    const auto logins = JournalLines("C_TVL_Login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_NE(logins[0].find("rv=0x00000000"), std::string::npos) << logins[0];
    p11.C_CloseSession(provider->hSession);
    ksp::WipeAndFreeProvider(provider);
}
