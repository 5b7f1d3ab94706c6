// Changing the User and SO PINs, unblocking the User PIN and renaming the
// token through the main window on the software token. What the token holds
// afterwards is checked from outside the window: a fresh login by a standard
// client, or the token's own tool.
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <wx/textctrl.h>

#include <dlfcn.h>

#include <regex>

#include "StartupSupport.h"
#include "TestSupport.h"
#include "TokenWindowTest.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

using namespace guitest;

namespace {

constexpr int kWaitMs = 10000;
const char* const kDefaultPIN = "40718293";
const wxString kChangeUserTitle = "Tovrik - Change User PIN for \"TVL Card OS 5\"";
const wxString kChangeSOTitle = "Tovrik - Change SO PIN for \"TVL Card OS 5\"";
const wxString kUnlockTitle = "Tovrik - Unlock User PIN for \"TVL Card OS 5\"";
const wxString kRenameTitle = "Tovrik - Rename Token";

// A login by a standard client in a process of its own.
bool ClientLogsIn(CK_USER_TYPE type, const std::string& pin)
{
    std::vector<std::string> args = {"--module", mwtest::BinDir() + "/vexopkcs11.so", "--login"};
    if (type == CKU_SO)
        // An SO login needs a read-write session.
        args.insert(args.end(), {"--login-type", "so", "--so-pin", pin, "--session-rw"});
    else
        args.insert(args.end(), {"--pin", pin});
    args.push_back("--list-objects");
    return mwtest::RunProgram("pkcs11-tool", args).exitCode == 0;
}

// The state of one of the window's sessions, straight from the library the
// window has loaded. The polling worker stays out of the library meanwhile,
// as it does for the window's own calls.
CK_STATE SessionState(TovrikFrm* frame, CK_SESSION_HANDLE session)
{
    PollingPause pause(frame->Polling());
    const std::string path = mwtest::BinDir() + "/vexopkcs11.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(module, nullptr);
    auto getList = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(
        dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    EXPECT_EQ(getList(&list), CKR_OK);
    CK_SESSION_INFO info{};
    EXPECT_EQ(list->C_GetSessionInfo(session, &info), CKR_OK);
    dlclose(module);
    return info.state;
}

DialogAction Cancel()
{
    return [](wxDialog& dlg) { PressButton("ID_BTN_CANCEL", &dlg); };
}

void Type(wxDialog& dlg, const char* name, const wxString& text)
{
    FindControl<wxTextCtrl>(name, &dlg)->ChangeValue(text);
}

class TokenAdminFlowTest : public mwtest::TokenWindowTest {
protected:
    static void SetUpTestSuite() { mwtest::UsePrivateFolders("mainwindow-token-admin"); }
    static void TearDownTestSuite() { ExpectNoOverlappingCalls(); }

    void SetUp() override
    {
        TokenWindowTest::SetUp();
        settings->SetIsAskChangeDefaultPin(false);
        settings->SetUserPINMinLength(4);
        settings->SetUserPINMaxLength(8);
        settings->SetSOPINMinLength(6);
        settings->SetSOPINMaxLength(10);
    }

    // A new card, initialized through the window with the default PINs.
    void StartInitialized(const char* model = "Vexo5-64")
    {
        static int cards = 0;
        serial = "A" + std::to_string(++cards);
        OpenWindow(model, serial);
        ExpectDialog("Tovrik - " + wxGetTranslation("Initialize Token"),
                     [](wxDialog& dlg) { PressButton("ID_BTN_OK", &dlg); });
        Press("ID_BTN_INITIALIZE_TOKEN_0");
        ASSERT_TRUE(WaitForStatus(wxGetTranslation("Token has been initialized successfully.")));
    }

    void LogIn(const wxString& pin = kDefaultPIN)
    {
        ExpectDialog("Tovrik - " + wxGetTranslation("Login"), [pin](wxDialog& dlg) {
            Type(dlg, "ID_TXT_PIN", pin);
            PressButton("ID_BTN_OK", &dlg);
        });
        Press("ID_BTN_LOG_IN_0");
        ASSERT_EQ(StatusText(frame, 1), wxGetTranslation("User has logged in successfully."));
    }

    // Reads the token again, as selecting its slot does.
    void Reselect()
    {
        frame->ShowTokenInformation(0);
        frame->UpdateControls(true, frame->slots[0]);
    }

    // The value of a row of the information list.
    wxString InfoValue(const wxString& name) const
    {
        for (long row = 0; row < 64; ++row)
            if (frame->GetInfoItemText(row, 0) == name)
                return frame->GetInfoItemText(row, 1);
        ADD_FAILURE() << "no row " << name;
        return {};
    }

    // The controls are back for the slot and polling runs again.
    void ExpectOperationEnded(const char* button)
    {
        EXPECT_FALSE(frame->Polling().IsPaused());
        EXPECT_FALSE(frame->isBusy);
        EXPECT_TRUE(FindNamedWindow(button, frame)->IsEnabled()) << button;
    }

    // A ChangePINDlg action: checks the error line, types and presses OK.
    static DialogAction ChangePIN(const wxString& current, const wxString& fresh,
                                  const wxString& expectedError = "")
    {
        return [=](wxDialog& dlg) {
            EXPECT_EQ(FindNamedWindow("ID_LBE_ERROR_MESSAGE", &dlg)->GetLabel(), expectedError);
            Type(dlg, "ID_TXT_CURRENT_PIN", current);
            Type(dlg, "ID_TXT_NEW_PIN", fresh);
            Type(dlg, "ID_TXT_VERIFY_NEW_PIN", fresh);
            PressButton("ID_BTN_OK", &dlg);
            EXPECT_FALSE(dlg.IsModal())
                << FindNamedWindow("ID_LBE_ERROR_MESSAGE", &dlg)->GetLabel();
        };
    }

    static DialogAction Unlock(const wxString& so, const wxString& newUser,
                               const wxString& expectedError = "")
    {
        return [=](wxDialog& dlg) {
            EXPECT_EQ(FindNamedWindow("ID_LBE_ERROR_MESSAGE", &dlg)->GetLabel(), expectedError);
            EXPECT_EQ(FindControl<wxTextCtrl>("ID_TXT_CURRENT_SO_PIN", &dlg)->GetValue(), "");
            Type(dlg, "ID_TXT_NEW_USER_PIN", newUser);
            Type(dlg, "ID_TXT_VERIFY_NEW_USER_PIN", newUser);
            Type(dlg, "ID_TXT_CURRENT_SO_PIN", so);
            PressButton("ID_BTN_OK", &dlg);
            EXPECT_FALSE(dlg.IsModal())
                << FindNamedWindow("ID_LBE_ERROR_MESSAGE", &dlg)->GetLabel();
        };
    }

    static DialogAction Rename(const wxString& label)
    {
        return [=](wxDialog& dlg) {
            Type(dlg, "ID_TXT_NEW_TOKEN_NAME", label);
            PressButton("ID_BTN_CHANGE", &dlg);
            EXPECT_FALSE(dlg.IsModal()) << FindNamedWindow("ID_LBL_ERROR", &dlg)->GetLabel();
        };
    }

    std::string serial;
};

// The four operations, each with its button, its first dialog and its
// cancel sentence.
struct Operation {
    const char* button;
    const wxString& title;
    const char* cancelled;
    bool TovrikFrm::*openMark;
};
const Operation kChangeUserPIN{"ID_BTN_CHANGE_PIN_0", kChangeUserTitle,
                               "User PIN has not been changed because the operation was "
                               "cancelled. ",
                               &TovrikFrm::isChangeUserPINDlgOpen};
const Operation kRename{"ID_BTN_RENAME_TOKEN_0", kRenameTitle,
                        "Token has not been renamed because the operation was cancelled. ",
                        &TovrikFrm::isRenameTokenDlgOpen};
const Operation kChangeSOPIN{"ID_BTN_CHANGE_SO_PIN_0", kChangeSOTitle,
                             "SO PIN has not been changed because the operation was cancelled. ",
                             &TovrikFrm::isChangeSOPINDlgOpen};
const Operation kUnlock{"ID_BTN_UNLOCK_PIN_0", kUnlockTitle,
                        "User PIN has not been unlocked because the operation was cancelled. ",
                        &TovrikFrm::isUnlockPINDlgOpen};

TEST_F(TokenAdminFlowTest, CancelInTheFirstDialogChangesNothing)
{
    StartInitialized();
    LogIn();
    // Change User PIN, Rename and Change SO PIN while logged in, Unlock
    // after the logout. A busy window does not stop an operation.
    const Operation* const loggedIn[] = {&kChangeUserPIN, &kRename, &kChangeSOPIN};
    for (const Operation* op : loggedIn) {
        SCOPED_TRACE(op->button);
        ExpectDialog(op->title, [this, op](wxDialog& dlg) {
            EXPECT_TRUE(frame->*(op->openMark));
            EXPECT_FALSE(frame->Polling().IsPaused());
            Cancel()(dlg);
        });
        // Whoever set the busy mark clears it; the operation leaves it alone.
        frame->isBusy = op == &kChangeUserPIN;
        Press(op->button);
        frame->isBusy = false;
        EXPECT_EQ(StatusText(frame, 1), op->cancelled);
        EXPECT_FALSE(frame->*(op->openMark));
        ExpectOperationEnded(op->button);
        EXPECT_TRUE(frame->slots[0].loggedIn);
    }
    Press("ID_BTN_LOG_IN_0");
    ExpectDialog(kUnlock.title, Cancel());
    Press(kUnlock.button);
    EXPECT_EQ(StatusText(frame, 1), kUnlock.cancelled);
    ExpectOperationEnded(kUnlock.button);
    EXPECT_TRUE(ClientLogsIn(CKU_USER, kDefaultPIN));
}

TEST_F(TokenAdminFlowTest, ChangeUserPINRetriesThenTheTokenHoldsTheNewPIN)
{
    StartInitialized();
    LogIn();
    ASSERT_EQ(mwtest::Vexotoken({"set-retries", "Reader A", "user", "3"}).exitCode, 0);

    ExpectDialog(kChangeUserTitle, ChangePIN("11111111", "5551234"));
    ExpectDialog(kChangeUserTitle, [this](wxDialog& dlg) {
        EXPECT_EQ(StatusText(frame, 1), "Failed to change User PIN.");
        EXPECT_FALSE(frame->Polling().IsPaused());
        ChangePIN(kDefaultPIN, "5551234", "Incorrect user PIN. 2 attempts left.")(dlg);
    });
    Press("ID_BTN_CHANGE_PIN_0");
    EXPECT_EQ(StatusText(frame, 1), "User PIN has been changed successfully.");
    ExpectOperationEnded("ID_BTN_CHANGE_PIN_0");
    EXPECT_TRUE(frame->slots[0].loggedIn);

    EXPECT_TRUE(ClientLogsIn(CKU_USER, "5551234"));
    EXPECT_FALSE(ClientLogsIn(CKU_USER, kDefaultPIN));

    // The next operation logs in again silently, with the new PIN.
    ExpectDialog(kRenameTitle, Rename("Renamed"));
    Press("ID_BTN_RENAME_TOKEN_0");
    EXPECT_EQ(StatusText(frame, 1), "Token has been renamed successfully.");

    // Cancelling the prompt that came back ends with the cancel sentence.
    ExpectDialog("Tovrik - Change User PIN for \"Renamed\"", ChangePIN("99999999", "1234567"));
    ExpectDialog("Tovrik - Change User PIN for \"Renamed\"", Cancel());
    Press("ID_BTN_CHANGE_PIN_0");
    EXPECT_EQ(StatusText(frame, 1), kChangeUserPIN.cancelled);
    ExpectOperationEnded("ID_BTN_CHANGE_PIN_0");

    ASSERT_EQ(mwtest::Vexotoken({"lock-pin", "Reader A", "user"}).exitCode, 0);
    ExpectDialog("Tovrik - Change User PIN for \"Renamed\"", ChangePIN("5551234", "1234567"));
    Press("ID_BTN_CHANGE_PIN_0");
    EXPECT_EQ(StatusText(frame, 1),
              "Failed to change User PIN. User PIN is locked and cannot be used.");
    ExpectOperationEnded("ID_BTN_CHANGE_PIN_0");
}

TEST_F(TokenAdminFlowTest, RenameShowsTheNewLabelOrWhyTheSilentLoginFailed)
{
    StartInitialized();
    LogIn();
    ExpectDialog(kRenameTitle, [](wxDialog& dlg) {
        EXPECT_EQ(FindControl<wxTextCtrl>("ID_TXT_CURRENT_TOKEN_NAME", &dlg)->GetValue(),
                  "TVL Card OS 5");
        Rename("  Office key")(dlg);
    });
    Press("ID_BTN_RENAME_TOKEN_0");
    EXPECT_EQ(StatusText(frame, 1), "Token has been renamed successfully.");
    ExpectOperationEnded("ID_BTN_RENAME_TOKEN_0");
    EXPECT_EQ(InfoValue("Token Label"), "  Office key");
    EXPECT_NE(mwtest::Vexotoken({"status"}).output.find("label: \"  Office key\""),
              std::string::npos)
        << mwtest::Vexotoken({"status"}).output;

    // The PIN changes behind the window's back: the silent login fails, and
    // that is what the user reads, not the token's later refusal.
    CK_SESSION_HANDLE other = 0;
    ASSERT_EQ(mwtest::Cryptoki().OpenSession(frame->slots[0].slotId, &other), CKR_OK);
    ASSERT_EQ(mwtest::Cryptoki().SetPIN(other, kDefaultPIN, "7654321"), CKR_OK);
    mwtest::Cryptoki().CloseSession(other);
    ASSERT_EQ(mwtest::Vexotoken({"set-retries", "Reader A", "user", "3"}).exitCode, 0);
    ExpectDialog("Tovrik - Rename Token", Rename("Second"));
    Press("ID_BTN_RENAME_TOKEN_0");
    EXPECT_EQ(StatusText(frame, 1),
              "Failed to rename token. Incorrect user PIN. 2 attempts left.");
    ExpectOperationEnded("ID_BTN_RENAME_TOKEN_0");
    EXPECT_NE(mwtest::Vexotoken({"status"}).output.find("label: \"  Office key\""),
              std::string::npos);
}

// A slot-list rebuild keeps the row's login by its serial number but drops
// its session; Rename, offered as logged in, still reaches the token, after
// a card came into another reader and after it went out again.
TEST_F(TokenAdminFlowTest, RenameWorksAfterARebuildDroppedTheSession)
{
    StartInitialized();
    LogIn();
    ASSERT_EQ(mwtest::Vexotoken({"add-reader", "Reader B"}).exitCode, 0);
    const struct {
        const char* change;
        std::vector<std::string> command;
        int tokens;
        const char* label;
    } roads[] = {
        {"a card put into Reader B", {"insert", "Reader B"}, 2, "After an insertion"},
        {"the card taken out of Reader B", {"remove", "Reader B"}, 1, "After a removal"},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.change);
        ASSERT_EQ(mwtest::Vexotoken(road.command).exitCode, 0);
        ASSERT_TRUE(RunUntil(
            [&] { return frame->tokenSlotCount == road.tokens && frame->slotCount == 2; },
            kWaitMs));
        ASSERT_EQ(frame->GetSelectedSlotIndex(), 0);
        ASSERT_TRUE(frame->slots[0].loggedIn);
        ASSERT_EQ(frame->sessions[0], 0u);

        ExpectDialog(kRenameTitle, Rename(road.label));
        Press("ID_BTN_RENAME_TOKEN_0");
        EXPECT_EQ(StatusText(frame, 1), "Token has been renamed successfully.");
        ExpectOperationEnded("ID_BTN_RENAME_TOKEN_0");
        const std::string status = mwtest::Vexotoken({"status"}).output;
        EXPECT_NE(status.find(std::string("label: \"") + road.label + "\""), std::string::npos)
            << status;
    }
}

// The token label as a standard client reads it; fails the test unless the
// listing holds exactly one.
std::string StandardClientLabel()
{
    const mwtest::ToolResult listing = mwtest::RunProgram(
        "pkcs11-tool", {"--module", mwtest::BinDir() + "/vexopkcs11.so", "--list-token-slots"});
    EXPECT_EQ(listing.exitCode, 0) << listing.output;
    const std::regex line("token label +: (.*)");
    std::vector<std::string> labels;
    for (auto it = std::sregex_iterator(listing.output.begin(), listing.output.end(), line);
         it != std::sregex_iterator(); ++it)
        labels.push_back((*it)[1]);
    EXPECT_EQ(labels.size(), 1u) << listing.output;
    return labels.empty() ? std::string() : labels.front();
}

// Labels typed with accents reach the token as UTF-8, so a standard client
// reads them exactly as typed: the settings' label on initialization, then a
// new one through the rename dialog.
TEST_F(TokenAdminFlowTest, AccentedLabelsReachAStandardClientExactly)
{
    const wxString cartao = wxString::FromUTF8("Cart\xC3\xA3o do Jo\xC3\xA3o");
    settings->SetTokenLabel(cartao);
    StartInitialized();
    EXPECT_EQ(StandardClientLabel(), "Cart\xC3\xA3o do Jo\xC3\xA3o");
    EXPECT_EQ(InfoValue("Token Label"), cartao);

    LogIn();
    // "Cartões São José Conceição": 26 characters, 31 bytes, the most the
    // rename dialog takes.
    const wxString renamed = wxString::FromUTF8(
        "Cart\xC3\xB5" "es S\xC3\xA3o Jos\xC3\xA9 Concei\xC3\xA7\xC3\xA3o");
    ASSERT_EQ(renamed.utf8_string().size(), 31u);
    ExpectDialog(kRenameTitle, [&](wxDialog& dlg) {
        EXPECT_EQ(FindControl<wxTextCtrl>("ID_TXT_CURRENT_TOKEN_NAME", &dlg)->GetValue(), cartao);
        // Typed a character at a time, as a person does.
        wxTextCtrl* field = FindControl<wxTextCtrl>("ID_TXT_NEW_TOKEN_NAME", &dlg);
        for (const wxUniChar character : renamed + wxString(wxUniChar(0xE9)))
            field->WriteText(wxString(character));
        EXPECT_EQ(field->GetValue(), renamed) << "the 32nd and 33rd bytes are refused";
        SaveScreenshot(&dlg, mwtest::BuildDir() + "/screenshot-rename-accented.png");
        PressButton("ID_BTN_CHANGE", &dlg);
    });
    Press("ID_BTN_RENAME_TOKEN_0");
    EXPECT_EQ(StatusText(frame, 1), "Token has been renamed successfully.");
    EXPECT_EQ(StandardClientLabel(), renamed.utf8_string());
    EXPECT_EQ(InfoValue("Token Label"), renamed);
    SaveScreenshot(frame, mwtest::BuildDir() + "/screenshot-main-accented-label.png");
}

// A card labelled by a program that wrote its one-byte code page: the label
// is not UTF-8, and the window reads it one character per byte.
TEST_F(TokenAdminFlowTest, LabelWrittenElsewhereInLatin1IsReadWhole)
{
    OpenWindow("Vexo5-64", "L1");
    const mwtest::ToolResult written = mwtest::RunProgram(
        "pkcs11-tool", {"--module", mwtest::BinDir() + "/vexopkcs11.so", "--init-token",
                        "--so-pin", "87654321", "--label", "Cart\xE3o do Jo\xE3o"});
    ASSERT_EQ(written.exitCode, 0) << written.output;
    EXPECT_EQ(StandardClientLabel(), "Cart\xE3o do Jo\xE3o");
    Reselect();
    EXPECT_EQ(InfoValue("Token Label"), wxString::FromUTF8("Cart\xC3\xA3o do Jo\xC3\xA3o"));
}

TEST_F(TokenAdminFlowTest, ChangeSOPINLoggedOutLeavesTheSOLoggedIn)
{
    StartInitialized();
    ExpectDialog(kChangeSOTitle, [](wxDialog& dlg) {
        // The dialog takes the token's SO PIN range: at most 10 characters.
        auto* field = FindControl<wxTextCtrl>("ID_TXT_NEW_PIN", &dlg);
        for (int i = 0; i < 14; ++i)
            field->WriteText("9");
        EXPECT_EQ(field->GetValue().length(), 10u);
        // ... and at least 6.
        Type(dlg, "ID_TXT_CURRENT_PIN", kDefaultPIN);
        Type(dlg, "ID_TXT_NEW_PIN", "12345");
        Type(dlg, "ID_TXT_VERIFY_NEW_PIN", "12345");
        PressButton("ID_BTN_OK", &dlg);
        EXPECT_EQ(FindNamedWindow("ID_LBE_ERROR_MESSAGE", &dlg)->GetLabel(),
                  "SO PIN must be at least 6 characters long.");
        ChangePIN(kDefaultPIN, "1234567890", "SO PIN must be at least 6 characters long.")(dlg);
    });
    Press("ID_BTN_CHANGE_SO_PIN_0");
    EXPECT_EQ(StatusText(frame, 1), "SO PIN has been changed successfully.");
    ExpectOperationEnded("ID_BTN_CHANGE_SO_PIN_0");
    EXPECT_FALSE(frame->slots[0].loggedIn);
    ASSERT_NE(frame->sessions[0], 0u);
    EXPECT_EQ(SessionState(frame, frame->sessions[0]), CKS_RW_SO_FUNCTIONS);
    mwtest::Cryptoki().CloseAllSessions(frame->slots[0].slotId);
    frame->sessions[0] = 0;
    EXPECT_TRUE(ClientLogsIn(CKU_SO, "1234567890"));
    EXPECT_FALSE(ClientLogsIn(CKU_SO, kDefaultPIN));
}

TEST_F(TokenAdminFlowTest, ChangeSOPINLoggedInLogsTheUserInAgain)
{
    StartInitialized();
    LogIn();
    ASSERT_EQ(mwtest::Vexotoken({"set-retries", "Reader A", "so", "5"}).exitCode, 0);
    ExpectDialog(kChangeSOTitle, ChangePIN("22222222", "87654321"));
    ExpectDialog(kChangeSOTitle, ChangePIN(kDefaultPIN, "87654321",
                                           "Incorrect SO PIN. 4 attempts left."));
    Press("ID_BTN_CHANGE_SO_PIN_0");
    EXPECT_EQ(StatusText(frame, 1), "SO PIN has been changed successfully.");
    ExpectOperationEnded("ID_BTN_CHANGE_SO_PIN_0");
    EXPECT_TRUE(frame->slots[0].loggedIn);
    EXPECT_EQ(SessionState(frame, frame->sessions[0]), CKS_RW_USER_FUNCTIONS);
    // The token information was read again.
    EXPECT_EQ(InfoValue("Token Label"), "TVL Card OS 5");
    EXPECT_TRUE(ClientLogsIn(CKU_SO, "87654321"));
}

// A library that keeps answering "already logged in" or "invalid session"
// to the current PIN does not keep the window busy for ever.
TEST_F(TokenAdminFlowTest, RepeatedLoginsAfterRecoverableResultsAreBounded)
{
    StartInitialized();
    LogIn();
    const std::pair<const char*, const char*> answers[] = {
        {"0x100", "Failed to change SO PIN. The specified user cannot be logged into the session, "
                  "because it is already"},
        {"0xB3", "Failed to change SO PIN. The specified session handle was invalid."}};
    for (const auto& [answer, status] : answers) {
        SCOPED_TRACE(answer);
        ASSERT_EQ(mwtest::Vexotoken({"fail", "C_TVL_Login", answer, "always"}).exitCode, 0);
        // Each logout succeeds, so only the bound ends the repeats.
        ASSERT_EQ(mwtest::Vexotoken({"fail", "C_Logout", "0x0", "always"}).exitCode, 0);
        ExpectDialog(kChangeSOTitle, ChangePIN(kDefaultPIN, "87654321"));
        Press("ID_BTN_CHANGE_SO_PIN_0");
        EXPECT_TRUE(StatusText(frame, 1).StartsWith(status)) << StatusText(frame, 1);
        ExpectOperationEnded("ID_BTN_CHANGE_SO_PIN_0");
        ASSERT_EQ(mwtest::Vexotoken({"fail", "--clear"}).exitCode, 0);
    }
    EXPECT_TRUE(ClientLogsIn(CKU_SO, kDefaultPIN));
}

TEST_F(TokenAdminFlowTest, SOPINRangeReadGivesUpAfterNineReads)
{
    StartInitialized();
    LogIn();
    ASSERT_EQ(mwtest::Vexotoken({"fail", "C_TVL_GetPinMinMax", "0x30", "always"}).exitCode, 0);
    ASSERT_EQ(mwtest::Vexotoken({"journal", "--clear"}).exitCode, 0);
    Press("ID_BTN_CHANGE_SO_PIN_0");
    EXPECT_EQ(StatusText(frame, 1), "Failed to get SO PIN length range. Some problem has "
                                    "occurred with the token and/or slot.");
    ExpectOperationEnded("ID_BTN_CHANGE_SO_PIN_0");

    // Nine reads, a new session before each of the eight repeats, and the
    // session it replaces closed.
    std::vector<std::string> expected{"C_TVL_GetPinMinMax"};
    for (int i = 0; i < 8; ++i)
        expected.insert(expected.end(),
                        {"C_OpenSession", "C_CloseSession", "C_TVL_GetPinMinMax"});
    EXPECT_EQ(mwtest::JournalCalls({"C_TVL_GetPinMinMax", "C_OpenSession", "C_CloseSession"}), expected);
    EXPECT_TRUE(frame->slots[0].loggedIn);
    EXPECT_EQ(SessionState(frame, frame->sessions[0]), CKS_RW_USER_FUNCTIONS);

    // Without a polling worker the failure road ends the same way.
    frame->StopPolling();
    ASSERT_FALSE(frame->HasPollingWorker());
    Press("ID_BTN_CHANGE_SO_PIN_0");
    EXPECT_EQ(StatusText(frame, 1), "Failed to get SO PIN length range. Some problem has "
                                    "occurred with the token and/or slot.");
    ExpectOperationEnded("ID_BTN_CHANGE_SO_PIN_0");
}

TEST_F(TokenAdminFlowTest, UnlockRetriesThenTheUserPINWorksAgain)
{
    StartInitialized();
    ASSERT_EQ(mwtest::Vexotoken({"lock-pin", "Reader A", "user"}).exitCode, 0);
    ASSERT_EQ(mwtest::Vexotoken({"set-retries", "Reader A", "so", "3"}).exitCode, 0);
    Reselect();
    ASSERT_FALSE(ClientLogsIn(CKU_USER, kDefaultPIN));

    // A wrong SO PIN, then a length the token refuses (in the SO wording),
    // then the right one.
    ExpectDialog(kUnlockTitle, Unlock("11111111", "2468"));
    ExpectDialog(kUnlockTitle, [this](wxDialog& dlg) {
        EXPECT_EQ(StatusText(frame, 1), "Failed to unlock the User PIN.");
        EXPECT_FALSE(frame->Polling().IsPaused());
        Unlock(kDefaultPIN, "2468", "Incorrect SO PIN. 2 attempts left.")(dlg);
        ASSERT_EQ(mwtest::Vexotoken({"fail", "C_TVL_UnblockUserPIN", "0xA2"}).exitCode, 0);
    });
    ExpectDialog(kUnlockTitle, Unlock(kDefaultPIN, "2468", "SO PIN is too long or too short."));
    Press("ID_BTN_UNLOCK_PIN_0");
    EXPECT_EQ(StatusText(frame, 1), "User PIN has been unlocked successfully.");
    ExpectOperationEnded("ID_BTN_UNLOCK_PIN_0");
    EXPECT_FALSE(frame->slots[0].loggedIn);

    CK_TOKEN_INFO info{};
    ASSERT_EQ(mwtest::Cryptoki().GetTokenInfo(frame->slots[0].slotId, &info), CKR_OK);
    EXPECT_EQ(info.flags & CKF_USER_PIN_LOCKED, 0u);
    EXPECT_TRUE(ClientLogsIn(CKU_USER, "2468"));

    ASSERT_EQ(mwtest::Vexotoken({"lock-pin", "Reader A", "so"}).exitCode, 0);
    ExpectDialog(kUnlockTitle, Unlock(kDefaultPIN, "1357"));
    Press("ID_BTN_UNLOCK_PIN_0");
    EXPECT_EQ(StatusText(frame, 1),
              "Failed to unlock the User PIN. SO PIN is locked and cannot be used.");
}

TEST_F(TokenAdminFlowTest, UnlockSOFieldLimitFollowsTheModel)
{
    const std::pair<const char*, size_t> models[] = {
        {"Vexo5-64", 8}, {"LMT64", 8}, {"VEXO5-64", 16}, {"Vexo5-32", 16}};
    StartInitialized();
    for (const auto& [model, limit] : models) {
        SCOPED_TRACE(model);
        ASSERT_EQ(mwtest::Vexotoken({"set-model", "Reader A", model}).exitCode, 0);
        Reselect();
        ExpectDialog(kUnlockTitle, [limit = limit](wxDialog& dlg) {
            auto* field = FindControl<wxTextCtrl>("ID_TXT_CURRENT_SO_PIN", &dlg);
            for (int i = 0; i < 20; ++i)
                field->WriteText("7");
            EXPECT_EQ(field->GetValue().length(), limit);
            Cancel()(dlg);
        });
        Press("ID_BTN_UNLOCK_PIN_0");
    }
}

TEST_F(TokenAdminFlowTest, PulledCardClosesEachDialogByTheCancelRoad)
{
    StartInitialized();
    for (const Operation* op : {&kChangeUserPIN, &kRename, &kChangeSOPIN, &kUnlock}) {
        SCOPED_TRACE(op->button);
        // A card that comes back is a new card to the window: logged out.
        if (op != &kUnlock)
            LogIn();
        ExpectDialog(op->title, [](wxDialog& dlg) {
            ASSERT_EQ(mwtest::Vexotoken({"remove", "Reader A"}).exitCode, 0);
            // The poller closes the dialog by its caption; nothing else ends it.
            RunUntil([&] { return !dlg.IsModal(); }, kWaitMs);
        });
        Press(op->button);
        EXPECT_EQ(StatusText(frame, 1), op->cancelled);
        EXPECT_FALSE(frame->*(op->openMark));
        EXPECT_FALSE(frame->Polling().IsPaused());
        EXPECT_FALSE(FindNamedWindow(op->button, frame)->IsEnabled());

        ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader A", "--serial", serial}).exitCode, 0);
        ASSERT_TRUE(WaitForStatus("Token is ready."));
    }
}

// Every dialog of the four operations and their results, in English and in
// Portuguese, kept as pictures in the build folder for a person to look at.
TEST_F(TokenAdminFlowTest, ScreenshotsOfEveryRoadInBothLanguages)
{
    for (const std::string language : {"en", "pt"}) {
        SCOPED_TRACE(language);
        if (language == "pt") {
            ASSERT_TRUE(LoadCatalog(wxString::FromUTF8(mwtest::BinDir() + "/Language/"),
                                    "Portuguese"));
            app.installed = {"Portuguese"};
            settings->SetDefaultLanguage("Portuguese");
        }
        const std::string folder = mwtest::BuildDir() + "/screenshot-tokenadmin-" + language + "-";
        // Every text of a dialog is whole, error lines included.
        auto shoot = [&](wxWindow* window, const std::string& name) {
            if (window != frame) {
                EXPECT_GT(ExpectTextsFit(window, name + ", " + language), 0);
            }
            EXPECT_TRUE(SaveScreenshot(window, folder + name + ".png"));
        };
        StartInitialized();
        LogIn(kDefaultPIN);
        const wxString label = frame->tokenInfo.label;
        auto caption = [&](const char* english) {
            return "Tovrik - " + wxString::Format(wxGetTranslation(english), label);
        };

        ExpectDialog(caption("Change User PIN for \"%s\""), [&](wxDialog& dlg) {
            Type(dlg, "ID_TXT_CURRENT_PIN", "11111111");
            PressButton("ID_BTN_OK", &dlg);
            shoot(&dlg, "change-user-pin-error");
            ChangePIN("11111111", "5551234", FindNamedWindow("ID_LBE_ERROR_MESSAGE", &dlg)
                                                 ->GetLabel())(dlg);
        });
        ExpectDialog(caption("Change User PIN for \"%s\""), [&](wxDialog& dlg) {
            shoot(&dlg, "change-user-pin-retry");
            Cancel()(dlg);
        });
        Press("ID_BTN_CHANGE_PIN_0");
        shoot(frame, "change-user-pin-cancelled");

        ExpectDialog(caption("Change SO PIN for \"%s\""),
                     [&](wxDialog& dlg) {
                         shoot(&dlg, "change-so-pin");
                         ChangePIN(kDefaultPIN, "87654321")(dlg);
                     });
        Press("ID_BTN_CHANGE_SO_PIN_0");
        shoot(frame, "change-so-pin-done");

        ExpectDialog(caption("Rename Token"), [&](wxDialog& dlg) {
            Type(dlg, "ID_TXT_NEW_TOKEN_NAME", "Token   ");
            PressButton("ID_BTN_CHANGE", &dlg);
            shoot(&dlg, "rename-error");
            PressButton("ID_BTN_CHANGE", &dlg);
        });
        Press("ID_BTN_RENAME_TOKEN_0");
        shoot(frame, "rename-done");

        Press("ID_BTN_LOG_IN_0");
        ASSERT_EQ(mwtest::Vexotoken({"lock-pin", "Reader A", "user"}).exitCode, 0);
        ASSERT_EQ(mwtest::Vexotoken({"set-retries", "Reader A", "so", "3"}).exitCode, 0);
        const wxString renamed = "Token";
        auto unlockCaption =
            "Tovrik - " + wxString::Format(wxGetTranslation("Unlock User PIN for \"%s\""), renamed);
        ExpectDialog(unlockCaption, [&](wxDialog& dlg) {
            Type(dlg, "ID_TXT_NEW_USER_PIN", "2468");
            PressButton("ID_BTN_OK", &dlg);
            shoot(&dlg, "unlock-error");
            Unlock("11111111", "2468", FindNamedWindow("ID_LBE_ERROR_MESSAGE", &dlg)->GetLabel())(
                dlg);
        });
        ExpectDialog(unlockCaption, [&](wxDialog& dlg) {
            shoot(&dlg, "unlock-retry");
            Unlock("87654321", "2468",
                   FindNamedWindow("ID_LBE_ERROR_MESSAGE", &dlg)->GetLabel())(dlg);
        });
        Press("ID_BTN_UNLOCK_PIN_0");
        EXPECT_EQ(StatusText(frame, 1),
                  wxGetTranslation("User PIN has been unlocked successfully."));
        shoot(frame, "unlock-done");

        frame->Destroy();
        frame = nullptr;
        RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);
        ASSERT_EQ(mwtest::Vexotoken({"remove", "Reader A"}).exitCode, 0);
    }
    wxTranslations::Set(nullptr);
}

}  // namespace
