// The real program started as a child process, one start-up road at a time.
// Start-up messages go to a file (TOVRIK_MESSAGE_LOG) instead of a box.
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ErrorTexts.h"
#include "StartupSupport.h"
#include "WindowLookup.h"

using namespace guitest;
namespace fs = std::filesystem;

extern char** environ;

namespace {

const std::string kOwnCaption = "TVL Gerenciador de Certificados - Utilit\xC3\xA1rios";

class StartupRoadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bin = std::getenv("TOVRIK_BIN_DIR");
        root = fs::temp_directory_path() /
               ("startup-roads-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        for (const char* folder : {"config", "token", "home", "run"})
            fs::create_directories(root / folder);
        fs::permissions(root / "run", fs::perms::owner_all);
        env = {{"TOVRIK_CONFIG_DIR", (root / "config").string()},
               {"VEXOTOKEN_DIR", (root / "token").string()},
               {"TOVRIK_MESSAGE_LOG", (root / "messages.log").string()},
               {"HOME", (root / "home").string()},
               {"XDG_RUNTIME_DIR", (root / "run").string()},
               {"GDK_BACKEND", "x11"},
               {"NO_AT_BRIDGE", "1"}};
    }

    void TearDown() override
    {
        for (pid_t pid : running) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(root);
    }

    pid_t Spawn(const std::string& program, const std::vector<std::string>& args)
    {
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (!env.count(entry.substr(0, entry.find('='))))
                envText.push_back(entry);
        }
        for (const auto& [name, value] : env)
            envText.push_back(name + "=" + value);
        std::vector<char*> envp, argv{const_cast<char*>(program.c_str())};
        for (std::string& entry : envText)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // The program starts with the usual signal actions, whatever this
        // test program was started with (nohup ignores hang-ups).
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t standard;
        sigemptyset(&standard);
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&standard, signal);
        posix_spawnattr_setsigdefault(&attributes, &standard);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), envp.data()),
                  0);
        posix_spawnattr_destroy(&attributes);
        return pid;
    }

    pid_t StartUtility()
    {
        const pid_t pid = Spawn(bin + "/Tovrik(BR)", {});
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

    int Tool(const std::vector<std::string>& args) { return WaitForExit(Spawn(bin + "/vexotoken", args)); }

    std::string Messages()
    {
        std::ifstream in(root / "messages.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path SettingsFile() const { return root / "config" / "Tovrik_BR.CFG"; }

    std::string bin;
    fs::path root;
    std::map<std::string, std::string> env;
    std::vector<pid_t> running;
};

// A start-up that refuses to go on ends the program with the toolkit's
// failure code (-1, seen by the parent as 255), never as a success.
constexpr int kStartUpRefused = 255;

TEST_F(StartupRoadsTest, MissingLibraryEndsStartUpAndKeepsTheSettings)
{
    env["TOVRIK_PKCS11_MODULE"] = (root / "no-such-module.so").string();
    EXPECT_EQ(WaitForExit(StartUtility()), kStartUpRefused);
    EXPECT_EQ(Messages(),
              "Tovrik|0x204|Unable to start application. Cryptoki library has not been loaded.\n");
    EXPECT_TRUE(fs::exists(SettingsFile()));
}

TEST_F(StartupRoadsTest, TamperedSettingsAreDeletedAndRewrittenNextTime)
{
    // A first start writes the defaults (and ends for lack of a library).
    env["TOVRIK_PKCS11_MODULE"] = (root / "no-such-module.so").string();
    ASSERT_EQ(WaitForExit(StartUtility()), kStartUpRefused);
    ASSERT_TRUE(fs::exists(SettingsFile()));
    fs::remove(root / "messages.log");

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

    EXPECT_EQ(WaitForExit(StartUtility()), kStartUpRefused);
    EXPECT_EQ(Messages(),
              "Tovrik|0x804|Unable to load the application's settings because unauthorized "
              "changes in the config file were detected. Please restart application to revert "
              "its settings to default.\n");
    EXPECT_FALSE(fs::exists(SettingsFile()));

    fs::remove(root / "messages.log");
    EXPECT_EQ(WaitForExit(StartUtility()), kStartUpRefused);
    EXPECT_TRUE(fs::exists(SettingsFile()));
    EXPECT_EQ(Messages().find("unauthorized"), std::string::npos);
}

TEST_F(StartupRoadsTest, FailingInitializeIsReported)
{
    ASSERT_EQ(Tool({"status"}), 0);  // creates the token's first state
    ASSERT_EQ(Tool({"fail", "C_Initialize", "0x5", "1"}), 0);
    EXPECT_EQ(WaitForExit(StartUtility()), kStartUpRefused);
    const wxString expected =
        GetCryptokiErrorText(CKR_GENERAL_ERROR, "Failed to initialize Cryptoki.");
    EXPECT_EQ(Messages(), "Tovrik|0x204|" + expected.utf8_string() + "\n");
}

TEST_F(StartupRoadsTest, SecondInstanceHandsOverAndEnds)
{
    const pid_t first = StartUtility();
    std::optional<tovrik::WindowRef> window;
    ASSERT_TRUE(RunUntil(
        [&] { return (window = tovrik::FindTopLevelWindowByCaption(kOwnCaption)).has_value(); },
        15000))
        << "the first instance's window never appeared";

    const pid_t second = StartUtility();
    EXPECT_EQ(WaitForExit(second), 0);
    EXPECT_EQ(Messages(), "");  // our own caption: no message
    EXPECT_EQ(WaitForExit(first, 200), -1000) << "the first instance must keep running";
    EXPECT_TRUE(tovrik::FindTopLevelWindowByCaption(kOwnCaption).has_value());
    // The second start ends without taking the first one's files with it.
    EXPECT_TRUE(fs::exists(root / "home" / InstanceLockName().utf8_string()));
    EXPECT_TRUE(fs::exists(root / "run" / "tovrik-instance.sock"));
}

// A termination signal ends the program at once, as it always did, but
// takes the instance lock and the socket with it.
TEST_F(StartupRoadsTest, TerminationSignalsLeaveNoLockFileAndNoSocket)
{
    const fs::path lock = root / "home" / InstanceLockName().utf8_string();
    const fs::path socket = root / "run" / "tovrik-instance.sock";
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t utility = StartUtility();
        ASSERT_TRUE(RunUntil(
            [&] { return tovrik::FindTopLevelWindowByCaption(kOwnCaption).has_value(); }, 15000))
            << "the utility's window never appeared";
        ASSERT_TRUE(fs::exists(lock));
        ASSERT_TRUE(fs::exists(socket));
        kill(utility, signal);
        EXPECT_EQ(WaitForExit(utility), -signal);
        EXPECT_FALSE(fs::exists(lock));
        EXPECT_FALSE(fs::exists(socket));
    }
}

}  // namespace
