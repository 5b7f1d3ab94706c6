// The program's start-up roads. Those that end with a message run the
// application object in this process, where the box is seen and answered as
// a person would; the first instance a second start meets, and the program a
// signal ends, are the real program in a child process.
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "AppTestSupport.h"
#include "ErrorTexts.h"
#include "Process.h"
#include "StartupSupport.h"
#include "TestSupport.h"
#include "WindowLookup.h"

using namespace apptest;
using namespace guitest;
namespace fs = std::filesystem;

extern char** environ;

namespace {

const std::string kOwnCaption = "TVL Gerenciador de Certificados - Utilit\xC3\xA1rios";

// How one start of the application went.
struct StartOutcome {
    bool goesOn = false;            // what OnInit answered
    std::optional<int> endedWith;   // the process end it asked for, if any
};

class StartupRoadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The instance lock and channel are private to this test, for this
        // process and the programs it starts.
        root = UseAppFolders("startup-roads");
        tovrik::SetEndProcessHandler([](int code) { throw Ended{code}; });
    }

    void TearDown() override
    {
        tovrik::SetEndProcessHandler({});
        for (pid_t pid : running) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts the application in this process as the program starts it. A
    // start that goes on is ended as the event loop's end would end it.
    StartOutcome StartInProcess()
    {
        auto app = MakeApp();

        StartOutcome outcome;
        try {
            outcome.goesOn = app->OnInit();
        } catch (const Ended& ended) {
            outcome.endedWith = ended.code;
        }
        if (outcome.goesOn) {
            if (wxWindow* top = app->GetTopWindow())
                top->Destroy();
            RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);
            app->OnExit();
        }
        DeleteApp(app);
        return outcome;
    }

    // The real program in a child process, with this test's environment and
    // the usual signal actions, whatever this program was started with
    // (nohup ignores hang-ups).
    pid_t StartUtility()
    {
        const std::string program = mwtest::BinDir() + "/Tovrik(BR)";
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t standard;
        sigemptyset(&standard);
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&standard, signal);
        posix_spawnattr_setsigdefault(&attributes, &standard);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ), 0);
        posix_spawnattr_destroy(&attributes);
        running.push_back(pid);
        return pid;
    }

    // The child's exit code, or -1000 when it is still running after timeoutMs.
    int WaitForExit(pid_t pid, int timeoutMs = 15000)
    {
        int status = 0;
        pid_t done = 0;
        RunUntil([&] { return (done = waitpid(pid, &status, WNOHANG)) == pid; }, timeoutMs);
        if (done != pid)
            return -1000;
        std::erase(running, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    bool OwnWindowShown()
    {
        return RunUntil(
            [] { return tovrik::FindTopLevelWindowByCaption(kOwnCaption).has_value(); }, 15000);
    }

    fs::path SettingsFile() const { return fs::path(root) / "config" / "Tovrik_BR.CFG"; }
    fs::path LockFile() const { return root / "home" / InstanceLockName().utf8_string(); }
    fs::path SocketFile() const { return root / "run" / "tovrik-instance.sock"; }

    fs::path root;
    std::vector<pid_t> running;
};

// The one box a refused start shows: its caption, text and icon.
void ExpectStartupBox(const wxString& message, long icon)
{
    ASSERT_EQ(SeenDialogs().size(), 1u);
    const SeenDialog& box = SeenDialogs()[0];
    EXPECT_EQ(box.title, "Tovrik");
    EXPECT_EQ(box.message, message);
    EXPECT_EQ(box.style & (wxICON_MASK | wxOK | wxYES_NO | wxCANCEL), wxOK | icon);
}

TEST_F(StartupRoadsTest, MissingLibraryEndsStartUpAndKeepsTheSettings)
{
    setenv("TOVRIK_PKCS11_MODULE", (root / "no-such-module.so").c_str(), 1);
    ExpectMessageBox("Tovrik", wxID_OK);
    const StartOutcome outcome = StartInProcess();
    EXPECT_FALSE(outcome.goesOn);
    EXPECT_FALSE(outcome.endedWith.has_value());
    ExpectStartupBox("Unable to start application. Cryptoki library has not been loaded.",
                     wxICON_ERROR);
    EXPECT_TRUE(fs::exists(SettingsFile()));
}

TEST_F(StartupRoadsTest, TamperedSettingsAreDeletedAndRewrittenNextTime)
{
    // A first start writes the defaults (and ends for lack of a library).
    setenv("TOVRIK_PKCS11_MODULE", (root / "no-such-module.so").c_str(), 1);
    ExpectMessageBox("Tovrik", wxID_OK);
    ASSERT_FALSE(StartInProcess().goesOn);
    ASSERT_TRUE(fs::exists(SettingsFile()));

    std::string text;
    {
        std::ifstream in(SettingsFile());
        std::stringstream content;
        content << in.rdbuf();
        text = content.str();
    }
    const size_t at = text.find("IsAskOnExit=1");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 13, "IsAskOnExit=0");
    std::ofstream(SettingsFile()) << text;

    ExpectMessageBox("Tovrik", wxID_OK);
    EXPECT_FALSE(StartInProcess().goesOn);
    ASSERT_EQ(SeenDialogs().size(), 2u);
    EXPECT_EQ(SeenDialogs()[1].message,
              "Unable to load the application's settings because unauthorized changes in the "
              "config file were detected. Please restart application to revert its settings to "
              "default.");
    EXPECT_EQ(SeenDialogs()[1].style & wxICON_MASK, wxICON_INFORMATION);
    EXPECT_FALSE(fs::exists(SettingsFile()));

    // The next start writes the defaults again and is stopped only by the
    // missing library.
    ExpectMessageBox("Tovrik", wxID_OK);
    EXPECT_FALSE(StartInProcess().goesOn);
    EXPECT_TRUE(fs::exists(SettingsFile()));
    ASSERT_EQ(SeenDialogs().size(), 3u);
    EXPECT_EQ(SeenDialogs()[2].message,
              "Unable to start application. Cryptoki library has not been loaded.");
}

TEST_F(StartupRoadsTest, FailingInitializeIsReported)
{
    ASSERT_EQ(mwtest::Vexotoken({"fail", "C_Initialize", "0x5", "1"}).exitCode, 0);
    ExpectMessageBox("Tovrik", wxID_OK);
    EXPECT_FALSE(StartInProcess().goesOn);
    ExpectStartupBox(GetCryptokiErrorText(CKR_GENERAL_ERROR, "Failed to initialize Cryptoki."),
                     wxICON_ERROR);
}

TEST_F(StartupRoadsTest, SecondInstanceHandsOverAndEnds)
{
    const pid_t first = StartUtility();
    ASSERT_TRUE(OwnWindowShown()) << "the first instance's window never appeared";

    // Our own caption: the first instance is asked to show itself, with no
    // box (the harness fails the test for any), and this start ends.
    const StartOutcome second = StartInProcess();
    EXPECT_FALSE(second.goesOn);
    EXPECT_EQ(second.endedWith, std::optional<int>(0));
    EXPECT_TRUE(SeenDialogs().empty());

    EXPECT_EQ(WaitForExit(first, 200), -1000) << "the first instance must keep running";
    EXPECT_TRUE(tovrik::FindTopLevelWindowByCaption(kOwnCaption).has_value());
    // The second start ends without taking the first one's files with it.
    EXPECT_TRUE(fs::exists(LockFile()));
    EXPECT_TRUE(fs::exists(SocketFile()));
}

// A termination signal ends the program at once, as it always did, but
// takes the instance lock and the socket with it.
TEST_F(StartupRoadsTest, TerminationSignalsLeaveNoLockFileAndNoSocket)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t utility = StartUtility();
        ASSERT_TRUE(OwnWindowShown()) << "the utility's window never appeared";
        ASSERT_TRUE(fs::exists(LockFile()));
        ASSERT_TRUE(fs::exists(SocketFile()));
        kill(utility, signal);
        EXPECT_EQ(WaitForExit(utility), -signal);
        EXPECT_FALSE(fs::exists(LockFile()));
        EXPECT_FALSE(fs::exists(SocketFile()));
        // The window is gone before the next start looks for one.
        ASSERT_TRUE(RunUntil(
            [] { return !tovrik::FindTopLevelWindowByCaption(kOwnCaption).has_value(); }, 5000));
    }
}

}  // namespace
