// Leaving the utility by the close box, File > Exit and the icon's Exit: the
// question, the busy rules, and what is done before the process ends. The
// process end is replaced by a throw, except in the death test, where the
// program really ends.
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <wx/textctrl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "MySystemTrayIcon.h"
#include "Process.h"
#include "TestSupport.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

const char* const kSdkKey = "HKLM\\Software\\Tarvello Ltd.\\Vexo5 SDK";

struct EndedWith {
    int code;
};

class ExitRoadsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mwtest::UsePrivateFolders("mainwindow-exit");
        const std::string registry = mwtest::TestRoot() + "/registry";
        std::filesystem::create_directories(registry);
        setenv("TOVRIK_REGISTRY_DIR", registry.c_str(), 1);
    }

    void SetUp() override
    {
        SetWatchdogTimeout(60000);
        mwtest::ResetToken({"Reader A"});
        settings = mwtest::FreshSettings("English");
        settings->SetIsAskOnExit(false);
        tovrik::SetEndProcessHandler([](int code) { throw EndedWith{code}; });
    }

    void TearDown() override
    {
        tovrik::SetEndProcessHandler({});
        CloseFrame();
    }

    void Open()
    {
        frame = new TovrikFrm(nullptr, &app, settings.get(), &mwtest::Cryptoki(), 0);
        frame->Polling().SetInterval(20ms);
        frame->Show();
    }

    void CloseFrame()
    {
        if (frame != nullptr)
            frame->Destroy();
        frame = nullptr;
        RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);
    }

    // Takes a road; the exit code, or -1 when the program goes on.
    int Take(ExitRoad road, bool canVeto = true)
    {
        try {
            switch (road) {
            case ExitRoad::CloseWindow: {
                wxCloseEvent close(wxEVT_CLOSE_WINDOW, frame->GetId());
                close.SetEventObject(frame);
                close.SetCanVeto(canVeto);
                frame->GetEventHandler()->ProcessEvent(close);
                closeVetoed = close.GetVeto();
                break;
            }
            case ExitRoad::FileExit:
                SendMenuCommand(frame, TovrikFrm::ID_MNU_EXIT);
                break;
            case ExitRoad::TrayExit:
                SendMenuEvent(frame->trayIcon, MySystemTrayIcon::ID_MNU_TRAY_EXIT);
                break;
            }
        } catch (const EndedWith& ended) {
            return ended.code;
        }
        return -1;
    }

    // A freshly initialized token behind the polling worker.
    void OpenInitialized()
    {
        settings->SetIsAskChangeDefaultPin(false);
        static int cards = 0;
        ASSERT_EQ(mwtest::Vexotoken({"insert", "Reader A", "--serial", "X" + std::to_string(++cards)})
                      .exitCode,
                  0);
        Open();
        frame->StartPolling();
        ASSERT_TRUE(mwtest::WaitForStatus(frame, "Token has not been initialized."));
        ExpectDialog("Tovrik - Initialize Token",
                     [](wxDialog& dlg) { PressButton("ID_BTN_OK", &dlg); });
        PressButton("ID_BTN_INITIALIZE_TOKEN_0", frame);
        ASSERT_TRUE(mwtest::WaitForStatus(frame, "Token has been initialized successfully."));
    }

    void OpenLoggedIn()
    {
        OpenInitialized();
        const wxString pin = settings->GetUserPINDefaultValue();
        ExpectDialog("Tovrik - Login", [pin](wxDialog& dlg) {
            FindControl<wxTextCtrl>("ID_TXT_PIN", &dlg)->ChangeValue(pin);
            PressButton("ID_BTN_OK", &dlg);
        });
        PressButton("ID_BTN_LOG_IN_0", frame);
        ASSERT_TRUE(mwtest::WaitForStatus(frame, "User has logged in successfully."));
    }

    // The folders test programs of this suite made in the temporary folder.
    static std::set<std::string> OurTemporaryFolders()
    {
        std::set<std::string> found;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
            if (entry.path().filename().string().rfind("mainwindow-exit-", 0) == 0)
                found.insert(entry.path().string());
        return found;
    }

    mwtest::FakeApp app;
    std::unique_ptr<TovrikSettings> settings;
    TovrikFrm* frame = nullptr;
    bool closeVetoed = false;
};

const ExitRoad kRoads[] = {ExitRoad::CloseWindow, ExitRoad::FileExit, ExitRoad::TrayExit};

TEST_F(ExitRoadsTest, EveryRoadEndsWithCodeZeroWithoutAsking)
{
    for (ExitRoad road : kRoads) {
        Open();
        const int releasesBefore = app.releases;
        EXPECT_EQ(Take(road), 0) << static_cast<int>(road);
        // The icon left the notification area on the way out, and the
        // application let go of its instance lock before the end.
        EXPECT_EQ(frame->trayIcon, nullptr);
        EXPECT_EQ(app.releases, releasesBefore + 1) << static_cast<int>(road);
        CloseFrame();
    }
    EXPECT_TRUE(SeenDialogs().empty());
}

TEST_F(ExitRoadsTest, TheQuestionDecides)
{
    settings->SetIsAskOnExit(true);
    const wxString title = "Tovrik - Close Application";
    for (ExitRoad road : kRoads) {
        Open();
        // The close road first brings a window hidden in the notification
        // area back, so the question never comes from nowhere.
        if (road == ExitRoad::CloseWindow)
            frame->Hide();
        const int releasesBefore = app.releases;
        ExpectMessageBox(title, wxID_NO);
        EXPECT_EQ(Take(road), -1);
        EXPECT_EQ(app.releases, releasesBefore) << "a refused exit keeps the instance";
        EXPECT_EQ(SeenDialogs().back().message,
                  "Some security features might not be available when this application is "
                  "closed.\nDo you still want to continue?");
        EXPECT_NE(frame->trayIcon, nullptr);
        if (road == ExitRoad::CloseWindow) {
            EXPECT_TRUE(closeVetoed);
            EXPECT_TRUE(frame->IsShown());
            // A close the system sent as final is refused all the same.
            ExpectMessageBox(title, wxID_NO);
            EXPECT_EQ(Take(road, /*canVeto=*/false), -1);
            EXPECT_TRUE(closeVetoed);
        }
        ExpectMessageBox(title, wxID_YES);
        EXPECT_EQ(Take(road), 0);
        CloseFrame();
    }
}

TEST_F(ExitRoadsTest, WhileBusyTheMenusDoNothingAndTheCloseBoxSaysWhy)
{
    // A manager's operation holds polling paused: the worker waits at the
    // gate, and the window is busy.
    Open();
    frame->StartPolling();
    ASSERT_TRUE(mwtest::WaitForStatus(frame, "There is no token present in the slot."));
    frame->PausePolling();
    frame->ShowStatus("ready");
    EXPECT_EQ(Take(ExitRoad::FileExit), -1);
    EXPECT_EQ(Take(ExitRoad::TrayExit), -1);
    EXPECT_EQ(StatusText(frame, 1), "ready");
    EXPECT_EQ(Take(ExitRoad::CloseWindow), -1);
    EXPECT_TRUE(closeVetoed);
    EXPECT_EQ(StatusText(frame, 1), "An operation on the token is in progress. Please wait . . .");
    EXPECT_TRUE(SeenDialogs().empty());
    // A close the system will not have refused waits for the operation to
    // end (here on another thread, as a manager's worker does), then ends
    // the program.
    std::thread operation([this] {
        std::this_thread::sleep_for(200ms);
        frame->ResumePolling();
    });
    EXPECT_EQ(Take(ExitRoad::CloseWindow, /*canVeto=*/false), 0);
    operation.join();
    EXPECT_FALSE(frame->isBusy);
    EXPECT_FALSE(frame->HasPollingWorker());
}

TEST_F(ExitRoadsTest, StoppingTheWorkerNeverHangsOnAHeldPause)
{
    Open();
    frame->StartPolling();
    ASSERT_TRUE(mwtest::WaitForStatus(frame, "There is no token present in the slot."));
    // The worker now waits at the gate for a pause nobody releases.
    frame->PausePolling();
    EXPECT_TRUE(frame->StopPolling());
    EXPECT_FALSE(frame->HasPollingWorker());
}

TEST_F(ExitRoadsTest, BeforeTheEndTheWorkerGoesThenEachSessionIsClosedAndEverythingSaved)
{
    OpenLoggedIn();
    ASSERT_EQ(mwtest::RunProgram(mwtest::BinDir() + "/tovrikreg",
                                 {"set", kSdkKey, "PINCACHE", "REG_SZ", "unset"})
                  .exitCode,
              0);
    // Changed in memory only: the exit road must save them.
    settings->SetIsPINCacheEnabled(true);
    settings->SetTokenLabel("Saved At Exit");
    const CK_SESSION_HANDLE session = frame->sessions[0];
    ASSERT_NE(session, 0u);
    ASSERT_TRUE(frame->HasPollingWorker());
    ASSERT_EQ(mwtest::Vexotoken({"journal", "--clear"}).exitCode, 0);

    EXPECT_EQ(Take(ExitRoad::FileExit), 0);

    EXPECT_FALSE(frame->HasPollingWorker());
    const std::vector<std::string> calls = mwtest::JournalCalls();
    const auto logout = std::find(calls.begin(), calls.end(), "C_Logout");
    ASSERT_NE(logout, calls.end());
    // Nothing of the worker after the first call of the clean-up: it ends
    // with the logout and the closing of the slot's sessions.
    EXPECT_EQ(std::vector<std::string>(logout, calls.end()),
              (std::vector<std::string>{"C_Logout", "C_CloseAllSessions"}));
    EXPECT_EQ(frame->sessions[0], 0u);
    EXPECT_EQ(mwtest::RunProgram(mwtest::BinDir() + "/tovrikreg", {"get", kSdkKey, "PINCACHE"})
                  .output,
              "00000001\n");
    TovrikSettings reread(wxString::FromUTF8(mwtest::TestRoot() + "/config"),
                          wxString::FromUTF8(mwtest::BinDir() + "/Tovrik(BR)"));
    EXPECT_FALSE(reread.IsTampered());
    EXPECT_EQ(reread.GetTokenLabel(), "Saved At Exit");
    // The token has no session left open by the utility.
    const CK_RV rv = mwtest::Cryptoki().LogOut(session);
    EXPECT_EQ(rv, static_cast<CK_RV>(CKR_SESSION_HANDLE_INVALID));
}

// The icon's Exit can arrive while the login prompt waits for a PIN. The
// program ends from inside the prompt; the login flow never runs on in a
// freed window. The process really ends here, so this is a death test.
TEST_F(ExitRoadsTest, IconExitDuringTheLoginPromptEndsTheProgramCleanly)
{
    const std::set<std::string> before = OurTemporaryFolders();
    EXPECT_EXIT(
        {
            // The end comes with the prompt and the window still open; the
            // child stops there, without the teardown that exit() would
            // run (its leak check would count the live windows). The child
            // ran the suite's set-up again and made folders of its own,
            // which that teardown would have removed.
            tovrik::SetEndProcessHandler([](int code) {
                std::error_code ignored;
                std::filesystem::remove_all(mwtest::TestRoot(), ignored);
                std::fflush(nullptr);
                std::_Exit(code);
            });
            OpenInitialized();
            ExpectDialog("Tovrik - Login", [this](wxDialog&) {
                SendMenuEvent(frame->trayIcon, MySystemTrayIcon::ID_MNU_TRAY_EXIT);
            });
            PressButton("ID_BTN_LOG_IN_0", frame);
            // Only reached if the exit did not end the program.
            std::fprintf(stderr, "the login flow went on after the exit\n");
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(OurTemporaryFolders(), before) << "the ended program left its folders behind";
}

}  // namespace
