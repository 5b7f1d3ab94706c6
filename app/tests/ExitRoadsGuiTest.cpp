// The application's roads out, run in this process: the application object
// starts as the program starts it, and the new program's start and the
// process end go through their seams. The restart after a language change
// hands over to TovrikApp::Restart, where the test looks at what the restart
// has let go of by then; every road leaves no lock file and no socket.
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <wx/stdpaths.h>
#include <wx/translation.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include <pwd.h>
#include <unistd.h>
#include <thread>

#include "AppTestSupport.h"
#include "InitializeWorkerLink.h"
#include "MySystemTrayIcon.h"
#include "Process.h"
#include "TestSupport.h"
#include "TovrikApp.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

using namespace apptest;
using namespace guitest;
namespace fs = std::filesystem;

namespace {

// Asked in a process of its own, as a second start of the program asks.
bool AnotherInstanceHoldsTheLock()
{
    return mwtest::RunProgram(INSTANCE_PROBE, {}).exitCode == 1;
}

class AppExitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseAppFolders("app-restart");

        auto settings = mwtest::FreshSettings("English");
        settings->SetIsInstallCertificate(false);
        settings->SetIsAskOnExit(false);
        ASSERT_TRUE(settings->SaveWithHash());

        app = MakeApp();
    }

    void TearDown() override
    {
        tovrik::SetStartProgramHandler({});
        tovrik::SetEndProcessHandler({});
        if (frame != nullptr)
            frame->Destroy();
        RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);
        // What the process end would have taken with it: the library, the
        // settings store and the locale (nothing on the restart's road).
        app->OnExit();
        DeleteApp(app);
    }

    std::unique_ptr<BuildFolderApp> app;
    TovrikFrm* frame = nullptr;
};

TEST_F(AppExitTest, LetsGoOfTheLockAndTheLibraryThenStartsTheProgramAndEnds)
{
    // A start-up box would fail the test, naming its text.
    ASSERT_TRUE(app->OnInit());
    frame = dynamic_cast<TovrikFrm*>(app->GetTopWindow());
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(mwtest::WaitForStatus(frame, "There is no token present in the slot."));
    ASSERT_TRUE(AnotherInstanceHoldsTheLock()) << "the probe must see the running instance";
    ASSERT_EQ(mwtest::Vexotoken({"journal", "--clear"}).exitCode, 0);
    EXPECT_EQ(wxGetTranslation("Token is ready."), "Token is ready.");

    // An initialization worker still at work; it ends only once the lock
    // has gone, which the restart lets go of before it waits for workers (a
    // restart that waited first would never end, and the watchdog would end
    // the test program).
    InitializeWorkerLink worker(nullptr);
    struct AtStart {
        std::string command;
        std::vector<std::string> args;
        bool workerFinished = false;
        bool lockFree = false;
        std::vector<std::string> calls;
        wxString translation;
    };
    std::vector<AtStart> starts;
    std::vector<std::pair<int, size_t>> ends;  // the code, and the starts before it
    tovrik::SetStartProgramHandler([&](const std::string& path, const std::vector<std::string>& args) {
        starts.push_back({path, args, !worker.IsActive(), !AnotherInstanceHoldsTheLock(),
                          mwtest::JournalCalls(), wxGetTranslation("Token is ready.")});
        return tovrik::StartResult{true, 1, 0};
    });
    tovrik::SetEndProcessHandler([&](int code) {
        ends.push_back({code, starts.size()});
        throw Ended{code};
    });
    std::atomic<bool> giveUp{false};
    std::thread finisher([&] {
        while (!giveUp && AnotherInstanceHoldsTheLock()) {
        }
        worker.Finished();
    });

    ExpectMessageBox("Tovrik - Language Settings", wxID_YES);
    int code = -1;
    try {
        SendMenuCommand(frame, TovrikFrm::ID_MNU_PORTUGUESE);
    } catch (const Ended& ended) {
        code = ended.code;
    }
    giveUp = true;
    finisher.join();

    EXPECT_EQ(code, 0);
    ASSERT_EQ(starts.size(), 1u);
    const std::vector<std::pair<int, size_t>> endedOnce = {{0, 1}};
    EXPECT_EQ(ends, endedOnce) << "the program is started once, before the process ends";
    const AtStart& start = starts[0];
    EXPECT_EQ(start.command, wxStandardPaths::Get().GetExecutablePath().utf8_string());
    EXPECT_TRUE(start.args.empty());
    EXPECT_TRUE(start.lockFree) << "the new program would find this one still running";
    EXPECT_TRUE(start.workerFinished) << "the library was let go with a worker inside";
    ASSERT_FALSE(start.calls.empty());
    EXPECT_EQ(start.calls.back(), "C_Finalize");
    // The catalog of the language just stored is the one in use.
    EXPECT_EQ(start.translation, wxString::FromUTF8("O token est\xC3\xA1 pronto."));
    // Nothing reaches the library after it was finalized.
    EXPECT_EQ(mwtest::JournalCalls(), start.calls);
}

// The files a running instance keeps: the lock in the home folder and the
// channel's socket in the runtime folder.
fs::path LockFile()
{
    return fs::path(mwtest::TestRoot()) / "home" / (std::string("Zelmot-") + getpwuid(getuid())->pw_name);
}

fs::path SocketFile()
{
    return fs::path(mwtest::TestRoot()) / "run" / "tovrik-instance.sock";
}

enum class Road { FileExit, CloseBox, TrayExit, Restart };

class AppExitRoadTest : public AppExitTest, public ::testing::WithParamInterface<Road> {};

TEST_P(AppExitRoadTest, LeavesNoLockFileAndNoSocket)
{
    // A start-up box would fail the test, naming its text.
    ASSERT_TRUE(app->OnInit());
    frame = dynamic_cast<TovrikFrm*>(app->GetTopWindow());
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(mwtest::WaitForStatus(frame, "There is no token present in the slot."));
    ASSERT_TRUE(fs::exists(LockFile())) << "the lock is not where the test looks";
    ASSERT_TRUE(fs::exists(SocketFile())) << "the socket is not where the test looks";

    tovrik::SetStartProgramHandler(
        [](const std::string&, const std::vector<std::string>&) { return tovrik::StartResult{true, 1, 0}; });
    tovrik::SetEndProcessHandler([](int code) { throw Ended{code}; });
    int code = -1;
    try {
        switch (GetParam()) {
        case Road::FileExit:
            SendMenuCommand(frame, TovrikFrm::ID_MNU_EXIT);
            break;
        case Road::CloseBox: {
            // As the close box sends it (Close() would swallow the seam's throw).
            wxCloseEvent close(wxEVT_CLOSE_WINDOW, frame->GetId());
            close.SetEventObject(frame);
            close.SetCanVeto(true);
            frame->GetEventHandler()->ProcessEvent(close);
            break;
        }
        case Road::TrayExit:
            SendMenuEvent(frame->trayIcon, MySystemTrayIcon::ID_MNU_TRAY_EXIT);
            break;
        case Road::Restart:
            ExpectMessageBox("Tovrik - Language Settings", wxID_YES);
            SendMenuCommand(frame, TovrikFrm::ID_MNU_PORTUGUESE);
            break;
        }
    } catch (const Ended& ended) {
        code = ended.code;
    }
    EXPECT_EQ(code, 0) << "the road did not end the process";
    EXPECT_FALSE(fs::exists(LockFile()));
    EXPECT_FALSE(fs::exists(SocketFile()));
    EXPECT_FALSE(AnotherInstanceHoldsTheLock());
}

std::string RoadName(const ::testing::TestParamInfo<Road>& info)
{
    static const char* const kNames[] = {"FileExit", "CloseBox", "TrayExit", "Restart"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Roads, AppExitRoadTest,
                         ::testing::Values(Road::FileExit, Road::CloseBox, Road::TrayExit,
                                           Road::Restart),
                         RoadName);

}  // namespace
