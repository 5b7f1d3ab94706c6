/*
 * Runs helper programs and child processes, and drives the PKCS#11 module for tests that each have
 * a token folder of their own. SetUp makes the folder, names it in VEXOTOKEN_DIR and then
 * initializes the module; TearDown finalizes before it removes the folder. The module is loaded
 * once and its function list is shared by the tests of a process, while helper programs get the
 * same folder through their environment. The session helpers build on one another: find a slot,
 * initialize its token, open a session, log in.
 */
#include "TokenFixture.h"

#include <dlfcn.h>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace softtoken::testing {

// Without TOVRIK_BIN_DIR the folder is relative, so the tests must then be started from a
// directory beside bin.
std::string programFolder() {
    const char* folder = std::getenv("TOVRIK_BIN_DIR");
    return folder ? folder : "../bin";
}

// Output is read to its end before the child is waited for; waiting first would hang on a child
// that fills the pipe. When the pipe or the spawn fails, exitCode keeps its initial -1.
ProgramResult runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    ProgramResult result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The given entries replace the process's own entries of the same name.
    std::vector<std::string> environmentCopy;
    // The compared name includes the '=', so a given "A=1" replaces "A=0" but leaves "AB=0" alone.
    const auto overridden = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const auto& given : environment)
            if (given.compare(0, name.size(), name) == 0) return true;
        return false;
    };
    for (char** entry = environ; *entry; ++entry)
        if (!overridden(*entry)) environmentCopy.emplace_back(*entry);
    for (const auto& entry : environment) environmentCopy.push_back(entry);
    // Pointers are taken only once environmentCopy is complete, since a later push_back could move
    // the strings.
    std::vector<char*> envp;
    for (auto& entry : environmentCopy) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The parent's own write end is closed by now; were it open, read() would never report the end
    // of the output.
    if (spawned == 0) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, std::size_t(got));
        int status = 0;
        ::waitpid(child, &status, 0);
        // A signal becomes 128 plus its number, as in a shell: SIGKILL (9) gives 137.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::close(pipeFds[0]);
    return result;
}

// Only the low eight bits of what `work` returns reach the parent, so answers should stay within 0
// to 255. A failed fork or wait gives -1.
int runInChild(const std::function<int()>& work) {
    // Buffered output is flushed first, or the child would hold a second copy of it.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60);
        ::_exit(work());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A text without an end-state line comes back unchanged. Otherwise everything from the last such
// line on is replaced by a new digest line.
std::string withCheckMadeAnew(const std::string& stateText) {
    const std::size_t endLine = stateText.rfind("\nend-state");
    if (endLine == std::string::npos) return stateText;
    // The +1 keeps the newline before end-state in the body, so it is part of what is digested.
    const std::string body = stateText.substr(0, endLine + 1);
    const std::string folder = makeTempFolder("vexotoken-check-");
    // The unnamed stream closes at the end of this statement, so the file is complete when openssl
    // opens it.
    std::ofstream(folder + "/body", std::ios::binary) << body;
    const ProgramResult digest = runProgram({"openssl", "dgst", "-sha256", "-r", folder + "/body"});
    removeTree(folder);
    // With -r openssl prints the digest, a space and the file name; the part before the first
    // space is the digest.
    return body + "end-state " + digest.output.substr(0, digest.output.find(' ')) + "\n";
}

// mkdtemp() fills in the X's within `pattern` itself, which is then the folder's path. Failure
// gives an empty string, which removeTree() ignores.
std::string makeTempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void removeTree(const std::string& path) {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

// A throw leaves the static unset, so the next call tries to load again. The handle is never
// closed, which keeps the list's pointers valid. The cast relies on the standard list lying at the
// start of the extended one.
CK_TVL_FUNCTION_LIST& module() {
    static CK_TVL_FUNCTION_LIST* list = [] {
        const std::string path = programFolder() + "/vexopkcs11.so";
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(std::string("cannot load ") + path + ": " + ::dlerror());
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR standard = nullptr;
        if (!getList || getList(&standard) != CKR_OK) throw std::runtime_error("no function list");
        return reinterpret_cast<CK_TVL_FUNCTION_LIST*>(standard);
    }();
    return *list;
}

void TokenTest::SetUp() {
    folder_ = makeTempFolder("vexotoken-test-");
    ASSERT_FALSE(folder_.empty());
    ::setenv("VEXOTOKEN_DIR", folder_.c_str(), 1);
    ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
}

// The result of C_Finalize is not checked, so a test may have finalized the module itself.
void TokenTest::TearDown() {
    p11().C_Finalize(nullptr);
    removeTree(folder_);
}

ProgramResult TokenTest::vexotoken(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::vector<std::string> command{programFolder() + "/vexotoken"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> fullEnvironment{"VEXOTOKEN_DIR=" + folder_};
    fullEnvironment.insert(fullEnvironment.end(), environment.begin(), environment.end());
    return runProgram(command, fullEnvironment);
}

// The first call asks for the count, the second fills the list; the last resize follows the count
// the second call gave.
std::vector<CK_SLOT_ID> TokenTest::slots(bool withToken) {
    CK_ULONG count = 0;
    EXPECT_EQ(p11().C_GetSlotList(withToken, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> list(count);
    EXPECT_EQ(p11().C_GetSlotList(withToken, list.data(), &count), CKR_OK);
    list.resize(count);
    return list;
}

// Having no slot is recorded as a failure and answered with 0, because ASSERT macros cannot be
// used in a function that returns a value.
CK_SLOT_ID TokenTest::firstTokenSlot() {
    const auto list = slots(true);
    EXPECT_FALSE(list.empty());
    return list.empty() ? 0 : list.front();
}

// The value goes to a file beside the token folder, not in it. On success its content replaces the
// tool's messages in `output`; on failure the messages stay.
ProgramResult TokenTest::readWithPkcs11Tool(const std::string& type, const std::string& label) {
    const std::string output = folder_ + "-read";
    ProgramResult read = runProgram({"pkcs11-tool", "--module", programFolder() + "/vexopkcs11.so", "--login", "--pin",
                                     "1234", "--read-object", "--type", type, "--label", label, "--output-file", output},
                                    {"VEXOTOKEN_DIR=" + folder_});
    if (read.exitCode == 0) read.output = readFile(output);
    std::remove(output.c_str());
    return read;
}

CK_SESSION_HANDLE TokenTest::openSession(CK_SLOT_ID slot) {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(p11().C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    return session;
}

// The label and PINs must fit their buffers, as the copies do not check. The label has no length
// field in the parameters, while each PIN is passed with its length.
CK_RV TokenTest::initToken(CK_SLOT_ID slot, const InitSettings& settings) {
    // The buffers callers use: zeroed and of the vendor's fixed sizes.
    CK_BYTE label[TVL_LABEL_BUFFER_SIZE] = {}, userPin[TVL_PIN_BUFFER_SIZE] = {}, soPin[TVL_PIN_BUFFER_SIZE] = {};
    std::memcpy(label, settings.label.data(), settings.label.size());
    std::memcpy(userPin, settings.userPin.data(), settings.userPin.size());
    std::memcpy(soPin, settings.soPin.data(), settings.soPin.size());
    CK_TVL_INIT_TOKEN_PARAMS params{};
    params.pLabel = label;
    params.pUserPin = userPin;
    params.ulUserPinLen = settings.userPin.size();
    params.ulUserPinErrorLimit = settings.userErrorLimit;
    params.ulUserPinMaxLen = settings.userMax;
    params.ulUserPinMinLen = settings.userMin;
    params.pSoPin = soPin;
    params.ulSoPinLen = settings.soPin.size();
    params.ulSoPinErrorLimit = settings.soErrorLimit;
    params.ulSoPinMaxLen = settings.soMax;
    params.ulSoPinMinLen = settings.soMin;
    params.ulMaxRsaKeyPairs = settings.maxPairs;
    params.bClearCard = settings.clearCard;
    return tvl().C_TVL_InitToken(1, slot, &params);
}

// The PIN is copied into a zeroed buffer of the vendor's size and must fit in it; the length
// passed is that of the PIN alone.
CK_RV TokenTest::loginUser(CK_SESSION_HANDLE session, const std::string& pin) {
    CK_BYTE buffer[TVL_PIN_BUFFER_SIZE] = {};
    std::memcpy(buffer, pin.data(), pin.size());
    return tvl().C_TVL_Login(session, CKU_USER, buffer, pin.size());
}

// CKA_PRIVATE is false, so storing the object needs no user login. The 4 passed below is the
// number of attributes in the template.
CK_RV TokenTest::createDataObject(CK_SESSION_HANDLE session, const std::string& label) {
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE object[] = {{CKA_CLASS, &data, sizeof data},
                             {CKA_TOKEN, &yes, 1},
                             {CKA_PRIVATE, &no, 1},
                             {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
    CK_OBJECT_HANDLE handle = 0;
    return p11().C_CreateObject(session, object, 4, &handle);
}

// Each step is checked with EXPECT, so a failed step is reported and the session handle is still
// returned.
CK_SESSION_HANDLE TokenTest::readyUserSession() {
    const CK_SLOT_ID slot = firstTokenSlot();
    EXPECT_EQ(initToken(slot, InitSettings{}), CKR_OK);
    const CK_SESSION_HANDLE session = openSession(slot);
    EXPECT_EQ(loginUser(session), CKR_OK);
    return session;
}

} // namespace softtoken::testing
