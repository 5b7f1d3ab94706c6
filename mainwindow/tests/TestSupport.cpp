#include "TestSupport.h"

#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "TovrikCryptoki.h"
#include "TovrikSettings.h"

namespace fs = std::filesystem;

namespace mwtest {

namespace {
std::string root;
// The library the tests share, once Cryptoki() has made it.
TovrikCryptoki* sharedCryptoki = nullptr;

// The folders hold settings with PINs and a token: they go when the test
// program ends.
void RemovePrivateFolders()
{
    std::error_code ignored;
    if (!root.empty())
        fs::remove_all(root, ignored);
}
}

std::string BinDir()
{
    const char* dir = std::getenv("TOVRIK_BIN_DIR");
    return dir != nullptr ? dir : "";
}

std::string BuildDir()
{
    return fs::path(BinDir()).parent_path().string();
}

void UsePrivateFolders(const std::string& name)
{
    static const bool cleanupRegistered = std::atexit(RemovePrivateFolders) == 0;
    (void)cleanupRegistered;
    // The token library keeps to the folder it was initialized on: a suite
    // that starts a new folder starts the library anew on it.
    if (sharedCryptoki != nullptr)
        sharedCryptoki->Finalize();
    RemovePrivateFolders();   // a suite before this one in the same program
    root = (fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))).string();
    fs::remove_all(root);
    fs::create_directories(root + "/token");
    fs::create_directories(root + "/config");
    setenv("VEXOTOKEN_DIR", (root + "/token").c_str(), 1);
    setenv("TOVRIK_CONFIG_DIR", (root + "/config").c_str(), 1);
    // The token, behind a watch that notes any two library calls that overlap
    // in its journal, for the programs these tests start too.
    setenv("TOVRIK_PKCS11_MODULE", VEXOPKCS11_WATCH_PATH, 1);
    if (sharedCryptoki != nullptr) {
        EXPECT_EQ(sharedCryptoki->Initialize(), CKR_OK);
    }
}

const std::string& TestRoot()
{
    return root;
}

ToolResult RunProgram(const std::string& tool, const std::vector<std::string>& args)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {-1, "pipe failed"};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(tool.c_str(), argv.data());   // a bare name is looked up on PATH
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

ToolResult Vexotoken(const std::vector<std::string>& args)
{
    return RunProgram(BinDir() + "/vexotoken", args);
}

std::string Journal()
{
    // vexotoken's exit code when it printed what is kept, but older lines
    // have rotated away.
    constexpr int kIncomplete = 3;
    const ToolResult journal = Vexotoken({"journal"});
    if (journal.exitCode == kIncomplete)
        ADD_FAILURE() << "older lines of the token's journal have rotated away since it was last cleared";
    else
        EXPECT_EQ(journal.exitCode, 0) << "vexotoken journal: " << journal.output;
    return journal.output;
}

std::vector<std::string> JournalCalls(const std::set<std::string>& wanted)
{
    std::istringstream lines(Journal());
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find('\t'));
        if (wanted.empty() || wanted.count(name) > 0)
            calls.push_back(name);
    }
    return calls;
}

void ResetReaders(const std::vector<std::string>& readers)
{
    const ToolResult status = Vexotoken({"status"});
    const std::regex readerLine("reader \"([^\"]*)\"");
    for (std::sregex_iterator it(status.output.begin(), status.output.end(), readerLine), end;
         it != end; ++it)
        ASSERT_EQ(Vexotoken({"remove-reader", (*it)[1]}).exitCode, 0);
    for (const std::string& reader : readers)
        ASSERT_EQ(Vexotoken({"add-reader", reader}).exitCode, 0) << reader;
}

TovrikCryptoki& Cryptoki()
{
    static TovrikCryptoki* cryptoki = [] {
        // The token behind the watch that notes overlapping calls (see UsePrivateFolders).
        auto* made = new TovrikCryptoki(wxString::FromUTF8(VEXOPKCS11_WATCH_PATH));
        EXPECT_TRUE(made->CheckCryptokiLibrary());
        EXPECT_EQ(made->CheckFunctionList(), CKR_OK);
        EXPECT_EQ(made->Initialize(), CKR_OK);
        sharedCryptoki = made;
        return made;
    }();
    return *cryptoki;
}

std::unique_ptr<TovrikSettings> MakeSettings(const wxString& defaultLanguage)
{
    auto settings = std::make_unique<TovrikSettings>(wxString::FromUTF8(root + "/config"),
                                                     wxString::FromUTF8(BinDir() + "/Tovrik(BR)"));
    settings->SetDefaultLanguage(defaultLanguage);
    return settings;
}

std::unique_ptr<TovrikSettings> FreshSettings(const wxString& defaultLanguage)
{
    auto settings = MakeSettings(defaultLanguage);
    settings->SetDefaults();
    settings->SetDefaultLanguage(defaultLanguage);
    return settings;
}

void ResetToken(const std::vector<std::string>& readers)
{
    ASSERT_EQ(Vexotoken({"fail", "--clear"}).exitCode, 0);
    ResetReaders(readers);
}

bool WaitForStatus(wxFrame* frame, const wxString& text, int timeoutMs)
{
    const bool seen =
        guitest::RunUntil([&] { return guitest::StatusText(frame, 1) == text; }, timeoutMs);
    if (!seen)
        ADD_FAILURE() << "status is \"" << guitest::StatusText(frame, 1) << "\", not \"" << text
                      << "\"";
    return seen;
}

}  // namespace mwtest
