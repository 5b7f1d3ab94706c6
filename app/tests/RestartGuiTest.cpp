// The restart after a language change, run in this process: the application
// object starts as the program starts it, the window's language switch hands
// over to TovrikApp::Restart, and the new program's start and the process
// end go through their seams, where the test looks at what the restart has
// let go of by then.
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <wx/stdpaths.h>
#include <wx/translation.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "InitializeWorkerLink.h"
#include "Process.h"
#include "TestSupport.h"
#include "TovrikApp.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

using namespace guitest;
namespace fs = std::filesystem;

namespace {

// The application as the program runs it, but with the build's program
// folder (catalogs, token library) instead of this test program's.
class BuildFolderApp : public TovrikApp {
public:
    wxString ProgramFolder() const override { return wxString::FromUTF8(mwtest::BinDir()); }
};

struct Ended {
    int code;
};

// Asked in a process of its own, as a second start of the program asks.
bool AnotherInstanceHoldsTheLock()
{
    return mwtest::RunProgram(INSTANCE_PROBE, {}).exitCode == 1;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mwtest::UsePrivateFolders("app-restart");
        const fs::path root = mwtest::TestRoot();
        for (const char* folder : {"home", "run", "registry"})
            fs::create_directories(root / folder);
        fs::permissions(root / "run", fs::perms::owner_all);
        // The instance lock lies in the home folder and the instance channel
        // in the runtime folder: both private to this test.
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        setenv("TOVRIK_REGISTRY_DIR", (root / "registry").c_str(), 1);
        setenv("TOVRIK_MESSAGE_LOG", (root / "messages.log").c_str(), 1);
        setenv("TOVRIK_PKCS11_MODULE", (mwtest::BinDir() + "/vexopkcs11.so").c_str(), 1);
        mwtest::ResetToken({"Reader A"});

        auto settings = mwtest::FreshSettings("English");
        settings->SetIsInstallCertificate(false);
        ASSERT_TRUE(settings->SaveWithHash());

        // Constructing an application object makes it the toolkit's current
        // one; the harness's keeps that place and runs the event loop.
        wxAppConsole* const harness = wxApp::GetInstance();
        app = std::make_unique<BuildFolderApp>();
        wxApp::SetInstance(harness);
    }

    void TearDown() override
    {
        tovrik::SetStartProgramHandler({});
        tovrik::SetEndProcessHandler({});
        if (frame != nullptr)
            frame->Destroy();
        RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);
        wxAppConsole* const harness = wxApp::GetInstance();
        app.reset();
        wxApp::SetInstance(harness);
        wxTranslations::Set(nullptr);
    }

    std::unique_ptr<BuildFolderApp> app;
    TovrikFrm* frame = nullptr;
};

TEST_F(RestartTest, LetsGoOfTheLockAndTheLibraryThenStartsTheProgramAndEnds)
{
    ASSERT_TRUE(app->OnInit()) << ReadFile(fs::path(mwtest::TestRoot()) / "messages.log");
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

}  // namespace
