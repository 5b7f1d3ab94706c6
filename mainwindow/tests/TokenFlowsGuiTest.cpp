// Initializing a token, logging in and out, and replacing a default PIN,
// through the main window on the software token.
#include "GuiHarness.h"


#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/translation.h>

#include <atomic>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "ErrorTexts.h"
#include "InitializeWorkerLink.h"
#include "MainInitializeTokenThread.h"
#include "Process.h"
#include "TestSupport.h"
#include "TokenWindowTest.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 10000;

class TokenFlowTest : public mwtest::TokenWindowTest {
protected:
    static void SetUpTestSuite() { mwtest::UsePrivateFolders("mainwindow-token-flows"); }
    // The initialization worker and the poller never ran inside the library
    // at the same time.
    static void TearDownTestSuite() { ExpectNoOverlappingCalls(); }

    // A blank card each time: a serial number used before brings back the
    // card taken out earlier, with its contents.
    void Start(const char* model = "Vexo5-64", std::string serial = "")
    {
        static int cards = 0;
        if (serial.empty())
            serial = "C" + std::to_string(++cards);
        OpenWindow(model, serial);
    }

    // The card's state as the token's tool reports it.
    static std::string TokenStatus() { return mwtest::Vexotoken({"status"}).output; }

    // Initializes the card through the window with the default PINs.
    void InitializeWithDefaults()
    {
        ExpectDialog("Tovrik - Initialize Token",
                     [](wxDialog& dlg) { PressButton("ID_BTN_OK", &dlg); });
        Press("ID_BTN_INITIALIZE_TOKEN_0");
        ASSERT_TRUE(WaitForStatus("Token has been initialized successfully."));
    }

    static DialogAction TypePIN(const wxString& pin, const wxString& expectedError = "")
    {
        return [pin, expectedError](wxDialog& dlg) {
            EXPECT_EQ(FindNamedWindow("ID_LBE_ERROR_MESSAGE", &dlg)->GetLabel(), expectedError);
            auto* field = FindControl<wxTextCtrl>("ID_TXT_PIN", &dlg);
            EXPECT_EQ(field->GetValue(), "");
            field->ChangeValue(pin);
            PressButton("ID_BTN_OK", &dlg);
        };
    }

    static DialogAction Cancel()
    {
        return [](wxDialog& dlg) { PressButton("ID_BTN_CANCEL", &dlg); };
    }
};

TEST_F(TokenFlowTest, InitializeWithEachPINSourceSetsTheToken)
{
    struct Case {
        int userType, soType;
        const char* model;
        bool appendSerial;
        const char* serial;
        const char* label;
        int nsh1;
    };
    const Case cases[] = {
        {0, 0, "Vexo5-64", true, "0F3C", "Alpha_0F3C", 1},
        {1, 1, "Vexo5-32", false, "0F3D", "Alpha", 0},
        {2, 2, "LMT32", false, "0F3E", "Alpha", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        settings->SetTokenLabel("Alpha");
        settings->SetIsAppendSerialNumberToLabel(c.appendSerial);
        settings->SetUserPINType(c.userType);
        settings->SetSOPINType(c.soType);
        settings->SetUserPINMinLength(5);
        settings->SetUserPINMaxLength(8);
        settings->SetUserPINErrorLimit(6);
        settings->SetSOPINMinLength(6);
        settings->SetSOPINMaxLength(8);
        settings->SetSOPINErrorLimit(4);
        settings->SetRandomUserPINLength(7);
        Start(c.model, c.serial);

        wxString userPIN = "40718293", soPIN = "40718293";
        ExpectDialog("Tovrik - Initialize Token", [&](wxDialog& dlg) {
            if (c.userType == 1) {
                userPIN = "13579";
                soPIN = "246802";
                for (const auto& [panel, pin] : {std::pair{"ID_PNL_USER_MANUAL", userPIN},
                                                 std::pair{"ID_PNL_SO_MANUAL", soPIN}}) {
                    wxWindow* p = FindNamedWindow(panel, &dlg);
                    FindControl<wxTextCtrl>("ID_TXT_PIN", p)->ChangeValue(pin);
                    FindControl<wxTextCtrl>("ID_TXT_VERIFY_PIN", p)->ChangeValue(pin);
                }
            } else if (c.userType == 2) {
                userPIN = FindControl<wxTextCtrl>("ID_TXT_PIN",
                                                  FindNamedWindow("ID_PNL_USER_RANDOM", &dlg))
                              ->GetValue();
                soPIN = FindControl<wxTextCtrl>("ID_TXT_PIN",
                                                FindNamedWindow("ID_PNL_SO_RANDOM", &dlg))
                            ->GetValue();
            }
            PressButton("ID_BTN_OK", &dlg);
            EXPECT_FALSE(dlg.IsModal()) << FindNamedWindow("ID_LBE_ERROR_MESSAGE", &dlg)->GetLabel();
        });
        Press("ID_BTN_INITIALIZE_TOKEN_0");
        ASSERT_TRUE(WaitForStatus("Token has been initialized successfully."));
        EXPECT_EQ(frame->tokenInfo.label, c.label);

        const std::string status = TokenStatus();
        EXPECT_NE(status.find("label: \"" + std::string(c.label) + "\""), std::string::npos)
            << status;
        EXPECT_NE(status.find("user PIN: set, tries left 6 of 6, length 5..8"),
                  std::string::npos)
            << status;
        EXPECT_NE(status.find("SO PIN: set, tries left 4 of 4, length 6..8"), std::string::npos)
            << status;
        EXPECT_NE(status.find("last initialization NSH1 " + std::to_string(c.nsh1) +
                              " clear card 1"),
                  std::string::npos)
            << status;

        // The PINs the dialog handed over are the token's: the User PIN logs in.
        CK_SESSION_HANDLE session = 0;
        const CK_SLOT_ID slot = frame->slots[0].slotId;
        ASSERT_EQ(mwtest::Cryptoki().OpenSession(slot, &session), CKR_OK);
        EXPECT_EQ(mwtest::Cryptoki().LogIn(CKU_USER, session, userPIN), CKR_OK);
        mwtest::Cryptoki().CloseAllSessions(slot);
        ASSERT_EQ(mwtest::Cryptoki().OpenSession(slot, &session), CKR_OK);
        EXPECT_EQ(mwtest::Cryptoki().LogIn(CKU_SO, session, soPIN), CKR_OK);
        mwtest::Cryptoki().CloseAllSessions(slot);

        frame->Destroy();
        frame = nullptr;
        RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);
        ASSERT_EQ(mwtest::Vexotoken({"remove", "Reader A"}).exitCode, 0);
        mwtest::ResetReaders({"Reader A"});
    }
}

TEST_F(TokenFlowTest, AppendedSixteenCharacterSerialStaysWholeOnTheToken)
{
    // A real card's serial has 16 characters: the label gives way, cut
    // before the "ã" whose first byte would be its 15th.
    settings->SetTokenLabel(wxString::FromUTF8("Certificados S\xC3\xA3o"));
    settings->SetIsAppendSerialNumberToLabel(true);
    Start("Vexo5-64", "DB9F7D60BF294A1C");
    InitializeWithDefaults();
    const std::string expected = "Certificados S_DB9F7D60BF294A1C";
    EXPECT_EQ(frame->tokenInfo.label.utf8_string(), expected);
    const mwtest::ToolResult listing = mwtest::RunProgram(
        "pkcs11-tool", {"--module", mwtest::BinDir() + "/vexopkcs11.so", "--list-token-slots"});
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    EXPECT_TRUE(std::regex_search(listing.output,
                                  std::regex("token label *: " + expected + "\n")))
        << listing.output;
}

TEST_F(TokenFlowTest, InitializeCancelledAndRefusedByTheLibrary)
{
    Start();
    ExpectDialog("Tovrik - Initialize Token", Cancel());
    Press("ID_BTN_INITIALIZE_TOKEN_0");
    EXPECT_EQ(StatusText(frame, 1),
              "Token has not been initialized because the operation was cancelled. ");
    EXPECT_FALSE(frame->Polling().IsPaused());
    EXPECT_TRUE(FindNamedWindow("ID_BTN_INITIALIZE_TOKEN_0", frame)->IsEnabled());

    // A leaked session is closed and the call repeated; a device error is not.
    CK_SESSION_HANDLE leaked = 0;
    ASSERT_EQ(mwtest::Cryptoki().OpenSession(frame->slots[0].slotId, &leaked), CKR_OK);
    ASSERT_EQ(mwtest::Vexotoken({"fail", "C_TVL_InitToken", "0x30"}).exitCode, 0);
    ExpectDialog("Tovrik - Initialize Token", [](wxDialog& dlg) { PressButton("ID_BTN_OK", &dlg); });
    Press("ID_BTN_INITIALIZE_TOKEN_0");
    ASSERT_TRUE(WaitForStatus("Failed to initialize token. Some problem has occurred with the "
                              "token and/or slot."));
    EXPECT_FALSE(frame->Polling().IsPaused());
    EXPECT_FALSE(frame->tokenInfo.initialized);

    InitializeWithDefaults();
    EXPECT_TRUE(frame->tokenInfo.initialized);
}

TEST_F(TokenFlowTest, ClearCardOffIsRecordedAndThenDisabled)
{
    Start();
    ExpectDialog("Tovrik - Initialize Token", [](wxDialog& dlg) {
        auto* box = FindControl<wxCheckBox>("ID_CHK_ENABLE_CLEAR_CARD", &dlg);
        box->SetValue(false);
        wxCommandEvent click(wxEVT_CHECKBOX, box->GetId());
        click.SetEventObject(box);
        box->ProcessWindowEvent(click);
        PressButton("ID_BTN_OK", &dlg);
    });
    ExpectMessageBox("Tovrik", wxID_YES);
    Press("ID_BTN_INITIALIZE_TOKEN_0");
    ASSERT_TRUE(WaitForStatus("Token has been initialized successfully."));
    EXPECT_NE(TokenStatus().find("clear card 0"), std::string::npos) << TokenStatus();

    // A token whose clear-card function has been switched off refuses a
    // re-initialization; the reason reaches the status bar.
    ASSERT_EQ(mwtest::Vexotoken({"clear-card", "Reader A", "disabled"}).exitCode, 0);
    ExpectDialog("Tovrik - Re-initialize \"TVL Card OS 5\"", TypePIN("40718293"));
    ExpectDialog("Tovrik - Re-initialize \"TVL Card OS 5\"",
                 [](wxDialog& dlg) { PressButton("ID_BTN_OK", &dlg); });
    Press("ID_BTN_INITIALIZE_TOKEN_0");
    ASSERT_TRUE(RunUntil(
        [&] { return StatusText(frame, 1).StartsWith("Failed to re-initialize token. "); },
        kWaitMs))
        << StatusText(frame, 1);
    EXPECT_NE(StatusText(frame, 1).Find("permanently disabled"), wxNOT_FOUND) << StatusText(frame, 1);
    EXPECT_FALSE(frame->Polling().IsPaused());
}

TEST_F(TokenFlowTest, LoginRetriesLockAndLogout)
{
    settings->SetIsAskChangeDefaultPin(false);
    Start();
    InitializeWithDefaults();
    ASSERT_EQ(mwtest::Vexotoken({"set-retries", "Reader A", "user", "3"}).exitCode, 0);

    // Cancel: nothing paused, nothing logged in.
    ExpectDialog("Tovrik - Login", Cancel());
    Press("ID_BTN_LOG_IN_0");
    EXPECT_EQ(StatusText(frame, 1), "User has not logged in because the operation was cancelled. ");
    EXPECT_FALSE(frame->slots[0].loggedIn);

    // Empty entry is refused by the dialog; a wrong PIN asks again with the
    // attempts left while polling runs; the right PIN logs in.
    ExpectDialog("Tovrik - Login", [](wxDialog& dlg) {
        PressButton("ID_BTN_OK", &dlg);
        EXPECT_EQ(FindNamedWindow("ID_LBE_ERROR_MESSAGE", &dlg)->GetLabel(),
                  "Please input the User PIN.");
        FindControl<wxTextCtrl>("ID_TXT_PIN", &dlg)->ChangeValue("1111");
        PressButton("ID_BTN_OK", &dlg);
    });
    ExpectDialog("Tovrik - Login", [this](wxDialog& dlg) {
        EXPECT_EQ(StatusText(frame, 1), "Failed to login.");
        EXPECT_FALSE(frame->Polling().IsPaused());
        TypePIN("40718293", "Incorrect user PIN. 2 attempts left.")(dlg);
    });
    Press("ID_BTN_LOG_IN_0");
    EXPECT_EQ(StatusText(frame, 1), "User has logged in successfully.");
    EXPECT_TRUE(frame->slots[0].loggedIn);
    EXPECT_NE(frame->sessions[0], 0u);
    EXPECT_EQ(FindNamedWindow("ID_LBE_LOG_IN", frame)->GetLabel(), "Logout");
    EXPECT_EQ(frame->ReLogin(0), CKR_OK);

    Press("ID_BTN_LOG_IN_0");
    EXPECT_EQ(StatusText(frame, 1), "User has logged out successfully.");
    EXPECT_FALSE(frame->slots[0].loggedIn);
    EXPECT_EQ(frame->sessions[0], 0u);
    EXPECT_EQ(frame->slots[0].cachedPIN, "");
    EXPECT_EQ(FindNamedWindow("ID_LBE_LOG_IN", frame)->GetLabel(), "Login");

    // A silent re-login that fails says so.
    frame->slots[0].cachedPIN = TovrikFrm::ScramblePIN("0000");
    ASSERT_EQ(frame->OpenSessionForRow(0), CKR_OK);
    EXPECT_NE(frame->ReLogin(0), CKR_OK);
    frame->slots[0].cachedPIN.clear();

    // A locked PIN ends the login at once.
    ASSERT_EQ(mwtest::Vexotoken({"lock-pin", "Reader A", "user"}).exitCode, 0);
    ExpectDialog("Tovrik - Login", TypePIN("40718293"));
    Press("ID_BTN_LOG_IN_0");
    EXPECT_EQ(StatusText(frame, 1), "Failed to login. User PIN is locked and cannot be used.");
    EXPECT_FALSE(frame->Polling().IsPaused());
}

TEST_F(TokenFlowTest, LogoutEndsTheLoginWhenTheLogoutCallFailsOrNoSessionIsLeft)
{
    settings->SetIsAskChangeDefaultPin(false);
    Start();
    InitializeWithDefaults();
    auto logIn = [this] {
        ExpectDialog("Tovrik - Login", TypePIN("40718293"));
        Press("ID_BTN_LOG_IN_0");
        ASSERT_TRUE(frame->slots[0].loggedIn);
    };

    // A failing C_Logout: closing the sessions still ends the login.
    logIn();
    ASSERT_EQ(mwtest::Vexotoken({"fail", "C_Logout", "0x30"}).exitCode, 0);
    ASSERT_EQ(mwtest::Vexotoken({"journal", "--clear"}).exitCode, 0);
    Press("ID_BTN_LOG_IN_0");
    EXPECT_EQ(StatusText(frame, 1), "User has logged out successfully.");
    EXPECT_FALSE(frame->slots[0].loggedIn);
    EXPECT_EQ(frame->sessions[0], 0u);
    const std::string failed = mwtest::Journal();
    EXPECT_NE(failed.find("rv=0x00000030"), std::string::npos) << failed;
    EXPECT_LT(failed.find("C_Logout"), failed.find("C_CloseAllSessions")) << failed;
    EXPECT_NE(failed.find("C_CloseAllSessions"), std::string::npos) << failed;
    EXPECT_FALSE(frame->Polling().IsPaused());
    EXPECT_EQ(FindNamedWindow("ID_LBE_LOG_IN", frame)->GetLabel(), "Login");

    // Logged in without a session left (the session was dropped): nothing to
    // close, the window forgets the login without calling the library.
    logIn();
    ASSERT_EQ(mwtest::Cryptoki().CloseAllSessions(frame->slots[0].slotId), CKR_OK);
    frame->sessions[0] = 0;
    ASSERT_EQ(mwtest::Vexotoken({"journal", "--clear"}).exitCode, 0);
    Press("ID_BTN_LOG_IN_0");
    EXPECT_EQ(StatusText(frame, 1), "User has logged out successfully.");
    EXPECT_FALSE(frame->slots[0].loggedIn);
    const std::string quiet = mwtest::Journal();
    EXPECT_EQ(quiet.find("C_Logout"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("C_CloseAllSessions"), std::string::npos) << quiet;
}

TEST_F(TokenFlowTest, LoginRecoversFromAForgottenLoginAndAClosedSession)
{
    settings->SetIsAskChangeDefaultPin(false);
    Start();
    InitializeWithDefaults();
    // The token is already logged in on a session the window does not know.
    CK_SESSION_HANDLE other = 0;
    ASSERT_EQ(mwtest::Cryptoki().OpenSession(frame->slots[0].slotId, &other), CKR_OK);
    ASSERT_EQ(mwtest::Cryptoki().LogIn(CKU_USER, other, "40718293"), CKR_OK);
    ExpectDialog("Tovrik - Login", TypePIN("40718293"));
    Press("ID_BTN_LOG_IN_0");
    EXPECT_EQ(StatusText(frame, 1), "User has logged in successfully.");

    // A library that keeps answering "already logged in" does not keep the
    // window busy for ever.
    Press("ID_BTN_LOG_IN_0");
    ASSERT_EQ(mwtest::Vexotoken({"fail", "C_TVL_Login", "0x100", "always"}).exitCode, 0);
    ASSERT_EQ(mwtest::Vexotoken({"fail", "C_Logout", "0x0", "always"}).exitCode, 0);
    ExpectDialog("Tovrik - Login", TypePIN("40718293"));
    Press("ID_BTN_LOG_IN_0");
    EXPECT_TRUE(StatusText(frame, 1).StartsWith("Failed to login. The specified user cannot be "
                                                "logged into the session, because it is already"))
        << StatusText(frame, 1);
    ASSERT_EQ(mwtest::Vexotoken({"fail", "--clear"}).exitCode, 0);

    // A session closed behind the window's back is opened again.
    ASSERT_EQ(frame->OpenSessionForRow(0), CKR_OK);
    mwtest::Cryptoki().CloseAllSessions(frame->slots[0].slotId);
    ExpectDialog("Tovrik - Login", TypePIN("40718293"));
    Press("ID_BTN_LOG_IN_0");
    EXPECT_EQ(StatusText(frame, 1), "User has logged in successfully.");
}

TEST_F(TokenFlowTest, DefaultPINIsReplacedAfterLogin)
{
    Start();
    InitializeWithDefaults();
    ExpectDialog("Tovrik - Login", TypePIN("40718293"));
    auto typeNew = [this](const wxString& pin, const wxString& error) {
        return [this, pin, error](wxDialog& dlg) {
            EXPECT_EQ(StatusText(frame, 1), "User has logged in successfully.");
            EXPECT_EQ(FindNamedWindow("ID_LBE_ERROR_MESSAGE", &dlg)->GetLabel(), error);
            FindControl<wxTextCtrl>("ID_TXT_NEW_PIN", &dlg)->ChangeValue(pin);
            FindControl<wxTextCtrl>("ID_TXT_VERIFY_NEW_PIN", &dlg)->ChangeValue(pin);
            PressButton("ID_BTN_OK", &dlg);
        };
    };
    ExpectDialog("Tovrik - Change User PIN for \"TVL Card OS 5\"", typeNew("40718293", ""));
    ExpectDialog("Tovrik - Change User PIN for \"TVL Card OS 5\"",
                 typeNew("5551234", "Please change default User PIN."));
    Press("ID_BTN_LOG_IN_0");
    EXPECT_EQ(StatusText(frame, 1),
              "User has logged in successfully. Default User PIN has also been changed.");
    EXPECT_EQ(frame->ReLogin(0), CKR_OK);

    // The token has the new PIN: a fresh login with it works, the old fails.
    Press("ID_BTN_LOG_IN_0");
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(mwtest::Cryptoki().OpenSession(frame->slots[0].slotId, &session), CKR_OK);
    EXPECT_NE(mwtest::Cryptoki().LogIn(CKU_USER, session, "40718293"), CKR_OK);
    EXPECT_EQ(mwtest::Cryptoki().LogIn(CKU_USER, session, "5551234"), CKR_OK);
    mwtest::Cryptoki().CloseAllSessions(frame->slots[0].slotId);

    // Another PIN than the default: no offer.
    ExpectDialog("Tovrik - Login", TypePIN("5551234"));
    Press("ID_BTN_LOG_IN_0");
    EXPECT_EQ(StatusText(frame, 1), "User has logged in successfully.");
}

TEST_F(TokenFlowTest, DefaultPINChangeCancelledOrRefusedKeepsTheLoginAndThePIN)
{
    Start();
    InitializeWithDefaults();
    const wxString changeTitle = "Tovrik - Change User PIN for \"TVL Card OS 5\"";
    // The login, then the offer to change the default PIN answered by change.
    auto logInWithDefault = [&](DialogAction change) {
        ExpectDialog("Tovrik - Login", TypePIN("40718293"));
        ExpectDialog(changeTitle, change);
        Press("ID_BTN_LOG_IN_0");
        EXPECT_TRUE(frame->slots[0].loggedIn);
        EXPECT_FALSE(frame->Polling().IsPaused());
    };
    auto defaultPINStillWorks = [this] {
        CK_SESSION_HANDLE session = 0;
        ASSERT_EQ(mwtest::Cryptoki().OpenSession(frame->slots[0].slotId, &session), CKR_OK);
        EXPECT_EQ(mwtest::Cryptoki().LogIn(CKU_USER, session, "40718293"), CKR_OK);
        mwtest::Cryptoki().LogOut(session);
        mwtest::Cryptoki().CloseSession(session);
    };

    // Cancelled: logged in, the default PIN kept.
    logInWithDefault([](wxDialog& dlg) { PressButton("ID_BTN_CANCEL", &dlg); });
    EXPECT_EQ(StatusText(frame, 1),
              "User has logged in successfully but default User PIN has not been changed. ");
    Press("ID_BTN_LOG_IN_0");  // logout
    defaultPINStillWorks();

    // Refused by the token: still logged in, the token's reason shown.
    ASSERT_EQ(mwtest::Vexotoken({"fail", "C_SetPIN", "0xA1"}).exitCode, 0);
    logInWithDefault([](wxDialog& dlg) {
        FindControl<wxTextCtrl>("ID_TXT_NEW_PIN", &dlg)->ChangeValue("5551234");
        FindControl<wxTextCtrl>("ID_TXT_VERIFY_NEW_PIN", &dlg)->ChangeValue("5551234");
        PressButton("ID_BTN_OK", &dlg);
    });
    EXPECT_EQ(StatusText(frame, 1),
              GetCryptokiErrorText(CKR_PIN_INVALID, "User has logged in successfully. Default "
                                                    "User PIN has not been changed."));
    Press("ID_BTN_LOG_IN_0");
    defaultPINStillWorks();
}

TEST_F(TokenFlowTest, ReinitializeCancelledAtEitherDialogAndTheSOCheckRecovers)
{
    settings->SetIsAskChangeDefaultPin(false);
    Start();
    InitializeWithDefaults();
    const wxString title = "Tovrik - Re-initialize \"TVL Card OS 5\"";
    const wxString cancelled =
        "Token has not been re-initialized because the operation was cancelled. ";
    auto expectQuietAfter = [this] {
        EXPECT_FALSE(frame->Polling().IsPaused());
        EXPECT_EQ(frame->sessions[0], 0u);
        EXPECT_TRUE(frame->tokenInfo.initialized);
        EXPECT_TRUE(FindNamedWindow("ID_BTN_INITIALIZE_TOKEN_0", frame)->IsEnabled());
    };

    // Cancelled at the SO PIN prompt.
    ExpectDialog(title, Cancel());
    Press("ID_BTN_INITIALIZE_TOKEN_0");
    EXPECT_EQ(StatusText(frame, 1), cancelled);
    expectQuietAfter();

    // Cancelled at the initialization dialog, after the SO PIN passed: the
    // SO login is over and its sessions closed.
    ExpectDialog(title, TypePIN("40718293"));
    ExpectDialog(title, Cancel());
    Press("ID_BTN_INITIALIZE_TOKEN_0");
    EXPECT_EQ(StatusText(frame, 1), cancelled);
    expectQuietAfter();

    // A session the library no longer knows is opened again and the login
    // repeated.
    ASSERT_EQ(mwtest::Vexotoken({"fail", "C_TVL_Login", "0xB3", "1"}).exitCode, 0);
    ASSERT_EQ(mwtest::Vexotoken({"journal", "--clear"}).exitCode, 0);
    ExpectDialog(title, TypePIN("40718293"));
    ExpectDialog(title, Cancel());
    Press("ID_BTN_INITIALIZE_TOKEN_0");
    EXPECT_EQ(StatusText(frame, 1), cancelled);
    const std::string recovered = mwtest::Journal();
    const size_t refused = recovered.find("rv=0x000000B3");
    ASSERT_NE(refused, std::string::npos) << recovered;
    EXPECT_NE(recovered.find("C_OpenSession", refused), std::string::npos) << recovered;
    EXPECT_NE(recovered.find("C_TVL_Login", recovered.find("C_OpenSession", refused)), std::string::npos)
        << recovered;
    expectQuietAfter();

    // A library that keeps giving that answer fails the operation after a
    // bounded number of repeats.
    ASSERT_EQ(mwtest::Vexotoken({"fail", "C_TVL_Login", "0xB3", "always"}).exitCode, 0);
    ExpectDialog(title, TypePIN("40718293"));
    Press("ID_BTN_INITIALIZE_TOKEN_0");
    EXPECT_EQ(StatusText(frame, 1),
              GetCryptokiErrorText(CKR_SESSION_HANDLE_INVALID, "Failed to re-initialize token."));
    EXPECT_FALSE(frame->Polling().IsPaused());
    ASSERT_EQ(mwtest::Vexotoken({"fail", "--clear"}).exitCode, 0);
}

TEST_F(TokenFlowTest, ReinitializeNeedsTheSOPIN)
{
    settings->SetIsAskChangeDefaultPin(false);
    Start();
    InitializeWithDefaults();
    ExpectDialog("Tovrik - Login", TypePIN("40718293"));
    Press("ID_BTN_LOG_IN_0");
    ASSERT_TRUE(frame->slots[0].loggedIn);
    ASSERT_EQ(mwtest::Vexotoken({"set-retries", "Reader A", "so", "4"}).exitCode, 0);

    // Two wrong SO PINs, then the right one; the user's login is answered
    // with a logout first. The new token is shown and the user is logged out.
    const wxString title = "Tovrik - Re-initialize \"TVL Card OS 5\"";
    ExpectDialog(title, TypePIN("11111111"));
    ExpectDialog(title, TypePIN("22222222", "Incorrect SO PIN. 3 attempts left."));
    ExpectDialog(title, TypePIN("40718293", "Incorrect SO PIN. 2 attempts left."));
    ExpectDialog(title, [](wxDialog& dlg) {
        // The compact form: no notification lines above the slot.
        EXPECT_FALSE(FindNamedWindow("ID_LBE_NOTIFCATION0", &dlg)->IsShown());
        PressButton("ID_BTN_OK", &dlg);
    });
    settings->SetTokenLabel("Beta");
    Press("ID_BTN_INITIALIZE_TOKEN_0");
    ASSERT_TRUE(WaitForStatus("Token has been re-initialized successfully."));
    EXPECT_EQ(frame->tokenInfo.label, "Beta");
    EXPECT_FALSE(frame->slots[0].loggedIn);
    EXPECT_EQ(FindNamedWindow("ID_LBE_LOG_IN", frame)->GetLabel(), "Login");

    // The window cannot be closed while the worker runs (checked between
    // the start and the outcome), and a locked SO PIN ends at once.
    ASSERT_EQ(mwtest::Vexotoken({"lock-pin", "Reader A", "so"}).exitCode, 0);
    ExpectDialog("Tovrik - Re-initialize \"Beta\"", TypePIN("40718293"));
    Press("ID_BTN_INITIALIZE_TOKEN_0");
    EXPECT_EQ(StatusText(frame, 1),
              "Failed to re-initialize token. SO PIN is locked and cannot be used.");
    EXPECT_FALSE(frame->Polling().IsPaused());
}

TEST_F(TokenFlowTest, CloseIsRefusedWhileTheWorkerRuns)
{
    Start();
    ExpectDialog("Tovrik - Initialize Token", [](wxDialog& dlg) { PressButton("ID_BTN_OK", &dlg); });
    Press("ID_BTN_INITIALIZE_TOKEN_0");
    // The flow has handed over to the worker; the outcome arrives as an
    // event, so until the loop runs the initialization is in progress.
    ASSERT_TRUE(frame->IsInitializingToken());
    EXPECT_FALSE(frame->Close());
    EXPECT_EQ(StatusText(frame, 1), "Token initialization is in progress. Please wait . . .");
    ASSERT_TRUE(WaitForStatus("Token has been initialized successfully."));
    EXPECT_FALSE(frame->IsInitializingToken());
}

// Holds the software token's state lock, as another process changing the
// token would: every library call that reads or writes the token waits.
class TokenStateLock {
public:
    TokenStateLock()
        : fd(::open((std::string(getenv("VEXOTOKEN_DIR")) + "/state.lock").c_str(),
                    O_RDWR | O_CLOEXEC))
    {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    }
    ~TokenStateLock() { Release(); }
    void Release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    int fd;
};

TEST_F(TokenFlowTest, ACloseThatCannotWaitLetsTheWorkerFinishBeforeTheEnd)
{
    Start();
    settings->SetIsAskOnExit(false);
    std::unique_ptr<TokenStateLock> held;
    ExpectDialog("Tovrik - Initialize Token", [&](wxDialog& dlg) {
        // No poller may be caught behind the lock while the flow pauses it.
        frame->StopPolling();
        held = std::make_unique<TokenStateLock>();
        PressButton("ID_BTN_OK", &dlg);
    });
    Press("ID_BTN_INITIALIZE_TOKEN_0");
    ASSERT_TRUE(frame->IsInitializingToken());

    // The worker is stuck inside the library: the close's own wait runs out,
    // and the process end still waits for the worker to leave the library.
    struct Ended {
        int code;
    };
    tovrik::SetEndProcessHandler([](int code) { throw Ended{code}; });
    frame->closeWaitLimit = std::chrono::milliseconds(100);
    std::atomic<bool> endedBeforeRelease{false};
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        while (!frame->initializeWaitRanOut)
            std::this_thread::yield();
        released = true;
        held->Release();
    });
    int code = -1;
    try {
        wxCloseEvent close(wxEVT_CLOSE_WINDOW, frame->GetId());
        close.SetEventObject(frame);
        close.SetCanVeto(false);
        frame->GetEventHandler()->ProcessEvent(close);
    } catch (const Ended& ended) {
        code = ended.code;
        endedBeforeRelease = !released;
    }
    releaser.join();
    tovrik::SetEndProcessHandler({});
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(endedBeforeRelease) << "the process ended with the worker inside the library";
    // The worker's outcome still reaches the window, which was never freed.
    EXPECT_TRUE(RunUntil([&] { return !frame->IsInitializingToken(); }, kWaitMs));
    const std::string status = TokenStatus();
    EXPECT_EQ(status.find("not initialized"), std::string::npos) << status;
    EXPECT_NE(status.find("label: \"TVL Card OS 5\""), std::string::npos) << status;
}

TEST_F(TokenFlowTest, WorkerRefusesTextsTheTokenCannotTakeBeforeTheCall)
{
    Start();
    const CK_SLOT_ID slot = frame->slots[0].slotId;
    frame->StopPolling();
    struct Case {
        const char* what;
        wxString label, userPIN, soPIN;
    };
    const Case refused[] = {
        {"label longer than its buffer", wxString('L', 128), "1234", "5678"},
        {"label whose bytes overflow its buffer", wxString(64, wxUniChar(0xE9)), "1234", "5678"},
        {"user PIN longer than its buffer", "Label", wxString('1', 33), "5678"},
        {"SO PIN above U+00FF", "Label", "1234", wxString::FromUTF8("56\xC4\x80" "8")},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mwtest::Vexotoken({"journal", "--clear"}).exitCode, 0);
        InitializeTokenJob job;
        job.slotId = slot;
        job.label = c.label;
        job.userPIN = c.userPIN;
        job.soPIN = c.soPIN;
        EXPECT_EQ(InitializeTokenOnLibrary(mwtest::Cryptoki(), job),
                  GetCryptokiErrorText(CKR_ARGUMENTS_BAD, "Failed to initialize token."));
        const std::string journal = mwtest::Journal();
        EXPECT_EQ(journal.find("C_TVL_InitToken"), std::string::npos) << journal;
    }
    EXPECT_NE(TokenStatus().find("not initialized"), std::string::npos);

    // Latin-1 PINs and a UTF-8 label go through whole; a label longer than
    // the token's 32-byte field is cut between two characters.
    const struct {
        const char* what;
        wxString label;
        std::string stored;  // the bytes the tool prints
    } accepted[] = {
        {"accented label", wxString::FromUTF8("Caf\xC3\xA9 LLL"), "Caf\xC3\xA9 LLL"},
        {"beyond Latin-1", wxString::FromUTF8("Caf\xE2\x82\xAC"), "Caf\xE2\x82\xAC"},
        {"33 bytes", "a" + wxString(16, wxUniChar(0xE3)),
         "a" + wxString(15, wxUniChar(0xE3)).utf8_string()},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.what);
        InitializeTokenJob job;
        job.slotId = slot;
        job.label = c.label;
        job.userPIN = wxString::FromUTF8("1234567\xC3\xA9");
        job.soPIN = "87654321";
        job.userPinMaxLen = job.soPinMaxLen = 8;
        job.userPinMinLen = job.soPinMinLen = 4;
        job.userPinErrorLimit = job.soPinErrorLimit = 3;
        job.maxRsaKeyPairs = 4;
        EXPECT_EQ(std::string(InitializeTokenOnLibrary(mwtest::Cryptoki(), job).utf8_str()), "")
            << mwtest::Vexotoken({"journal"}).output;
        const std::string status = TokenStatus();
        EXPECT_NE(status.find("label: \"" + c.stored + "\""), std::string::npos) << status;
    }
}

TEST(InitializeWorkerLinkTest, PostsUntilDetachedAndWakesTheWaiters)
{
    struct Counter : wxEvtHandler {
        int seen = 0;
        Counter() { Bind(EVT_TOKEN_INITIALIZATION_DONE, [this](wxThreadEvent&) { ++seen; }); }
    } window;
    auto link = std::make_shared<InitializeWorkerLink>(&window);
    EXPECT_TRUE(link->Post(new wxThreadEvent(EVT_TOKEN_INITIALIZATION_DONE)));
    link->Detach();
    EXPECT_FALSE(link->Post(new wxThreadEvent(EVT_TOKEN_INITIALIZATION_DONE)));
    window.ProcessPendingEvents();
    EXPECT_EQ(window.seen, 1);

    EXPECT_TRUE(link->IsActive());
    EXPECT_FALSE(link->WaitUntilFinished(std::chrono::milliseconds(20)));
    std::thread worker([link] { link->Finished(); });
    EXPECT_TRUE(link->WaitUntilFinished(std::chrono::seconds(10)));
    InitializeWorkerLink::WaitForAllWorkers();
    worker.join();
    EXPECT_FALSE(link->IsActive());
}

TEST_F(TokenFlowTest, PulledTokenClosesTheLoginPrompt)
{
    Start();
    InitializeWithDefaults();
    ExpectDialog("Tovrik - Login", [](wxDialog& dlg) {
        ASSERT_EQ(mwtest::Vexotoken({"remove", "Reader A"}).exitCode, 0);
        // The poller closes the prompt by its caption; nothing else ends it.
        RunUntil([&] { return !dlg.IsModal(); }, kWaitMs);
    });
    Press("ID_BTN_LOG_IN_0");
    EXPECT_FALSE(frame->slots[0].loggedIn);
    EXPECT_FALSE(frame->isLoginDlgOpen);
}

// A poll result found before the last rebuild stored its counts arrives
// after it: it matches what the window shows and must not rebuild the list,
// which would close the prompt the user has just opened.
TEST_F(TokenFlowTest, StalePollResultKeepsTheLoginPromptOpen)
{
    settings->SetIsAskChangeDefaultPin(false);
    Start();
    InitializeWithDefaults();
    ExpectDialog("Tovrik - Login", [this](wxDialog& dlg) {
        PollResult stale;
        stale.kind = PollResult::Kind::Changed;
        stale.slots = static_cast<CK_ULONG>(frame->slotCount.load());
        stale.tokens = static_cast<CK_ULONG>(frame->tokenSlotCount.load());
        static_cast<PollSink&>(*frame).DeliverPollResult(stale);
        // Queued behind the result, so it runs once the result has been handled.
        bool handled = false;
        frame->CallAfter([&handled] { handled = true; });
        ASSERT_TRUE(RunUntil([&] { return handled; }, kWaitMs));
        ASSERT_TRUE(dlg.IsModal());
        TypePIN("40718293")(dlg);
    });
    Press("ID_BTN_LOG_IN_0");
    EXPECT_EQ(StatusText(frame, 1), "User has logged in successfully.");
    EXPECT_TRUE(frame->slots[0].loggedIn);
}

}  // namespace
