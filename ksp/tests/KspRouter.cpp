/*
 * Gives each router test its own token folder and registry, drives the command line tools as child
 * processes, and loads the provider library under test. SetUp points the environment at the fresh
 * folder first, because the tools started by RunProgram inherit it, and only then registers the
 * provider and clears the readers. Tests add readers, run provider code in a forked child through
 * RunInChild, and read the outcome from the token's journal, the log file or the captured debug
 * lines. Environment variables are the state that ties these steps together.
 */
#include "KspRouter.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "DebugSink.h"
#include "DialogDriver.h"
#include "KspRecords.h"
#include "SmartCard.h"
#include "u16.h"

extern char **environ;

namespace router {

std::string BinDir() {
    // An unset variable becomes an empty string, since a std::string must not be built from a null
    // pointer.
    const char *dir = std::getenv("TOVRIK_BIN_DIR");
    return dir != nullptr ? dir : "";
}

// Collects standard output and standard error in one string, in the order written. A name without
// a slash, such as pkcs11-tool, is looked up in PATH. If the pipe or the start fails, the result
// goes back as it was constructed.
ProgramResult RunProgram(const std::vector<std::string> &argv) {
    ProgramResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char *> args;
    // The pointers refer to the caller's strings, which outlive the call, so nothing is copied.
    // The list must end with a null entry.
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end, or the read loop below would wait forever for the
    // end of the output.
    close(pipeFds[1]);
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        // Reads to the end before waiting for the exit: a program that fills the pipe would
        // otherwise block while the parent waits for it.
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        // A program ended by a signal has no exit code and is reported as -1.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(pipeFds[0]);
    return result;
}

// A nonzero exit fails the test but the output is still returned. The failure message names the
// first argument, so args must not be empty.
std::string Token(const std::vector<std::string> &args) {
    std::vector<std::string> argv{BinDir() + "/vexotoken"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << "vexotoken " << args[0] << ": " << r.output;
    return r.output;
}

namespace {

// vexotoken journal's exit code when it printed what is kept, but older
// lines have rotated away.
constexpr int kJournalIncomplete = 3;

// Accepts a journal with rotated lines and leaves the verdict to the caller: JournalText treats it
// as a failure, while LastJournalLine needs just the newest line.
ProgramResult ReadJournal() {
    const ProgramResult r = RunProgram({BinDir() + "/vexotoken", "journal"});
    if (r.exitCode != 0 && r.exitCode != kJournalIncomplete)
        ADD_FAILURE() << "vexotoken journal: " << r.output;
    return r;
}

std::vector<std::string> LinesOf(const std::string &journal, const std::string &function) {
    std::istringstream all(journal);
    std::vector<std::string> lines;
    // The tab belongs to the match, so asking for "C_Sign" does not also return lines of
    // "C_SignInit".
    for (std::string line; std::getline(all, line);)
        if (line.rfind(function + "\t", 0) == 0)
            lines.push_back(line);
    return lines;
}

} // namespace

std::string JournalText() {
    const ProgramResult r = ReadJournal();
    if (r.exitCode == kJournalIncomplete)
        ADD_FAILURE() << "older lines of the token's journal have rotated away since it was last cleared";
    return r.output;
}

std::vector<std::string> JournalLines(const std::string &function) { return LinesOf(JournalText(), function); }

std::string LastJournalLine(const std::string &function) {
    const std::vector<std::string> lines = LinesOf(ReadJournal().output, function);
    return lines.empty() ? "" : lines.back();
}

// Works only while a test is running, because there is no current test info otherwise.
int TestPartCount() {
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

bool FailedSince(int partCount) {
    // Part indexes start at zero, so an earlier count is also the index of the first later part:
    // with 2 parts before, the search starts at index 2.
    const testing::TestResult *result = testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = partCount; i < result->total_part_count(); ++i)
        if (result->GetTestPartResult(i).failed())
            return true;
    return false;
}

// Runs the body in a forked copy of the test process, so libraries it loads and state it changes
// stay out of the parent. Failures recorded there are lost to the parent as objects; their text
// goes to the shared output and the exit code carries the verdict.
void RunInChild(const std::function<void()> &body) {
    // Text still buffered at the fork would be printed twice, once by each process.
    std::fflush(stdout);
    const int partsBefore = TestPartCount();
    const pid_t child = fork();
    if (child == 0) {
        body();
        // The parent's TearDown never sees the child's driver.
        for (const std::string &failure : dlg::driver::Failures())
            ADD_FAILURE() << failure;
        // _exit skips the flushing of stdio as well as the exit handlers and static destructors
        // the child inherited, so the output is flushed by hand.
        std::fflush(stdout);
        // Only the body's own failures count, not those of the test so far.
        _exit(FailedSince(partsBefore) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failures in the child are listed above";
}

// The tool finds the registry through the inherited environment, so TOVRIK_REGISTRY_DIR has to be
// set before this runs.
void RegisterProvider() {
    // Written with the registry command, as the installer and ./run.sh do.
    const ProgramResult aliases = RunProgram({BinDir() + "/tovrikreg", "set",
                                              "HKLM\\" + u16::ToUtf8(kProviderKey), "Aliases",
                                              "REG_MULTI_SZ", u16::ToUtf8(kProviderName)});
    ASSERT_EQ(aliases.exitCode, 0) << aliases.output;
    const ProgramResult length = RunProgram({BinDir() + "/tovrikreg", "set",
                                             "HKLM\\" + u16::ToUtf8(kProviderKey), "Default Key Length",
                                             "REG_DWORD", "1024"});
    ASSERT_EQ(length.exitCode, 0) << length.output;
}

std::unique_ptr<Provider> Provider::Load(const std::string &path) {
    auto p = std::unique_ptr<Provider>(new Provider);
    const std::string file = path.empty() ? KSP_TEST_PROVIDER : path;
    // RTLD_NOW makes an unresolved symbol fail here and not at some later call, and RTLD_LOCAL
    // keeps the library's symbols from serving other libraries.
    p->library_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (p->library_ == nullptr) {
        ADD_FAILURE() << "dlopen " << file << ": " << dlerror();
        return nullptr;
    }
    p->getInterface_ = reinterpret_cast<GetKeyStorageInterfaceFn>(dlsym(p->library_, "GetKeyStorageInterface"));
    EXPECT_NE(p->getInterface_, nullptr);
    return p;
}

// The caller casts the result to the right function type; a missing export fails the test and
// returns null.
void *Provider::TestEntry(const char *name) const {
    void *entry = dlsym(library_, name);
    EXPECT_NE(entry, nullptr) << name;
    return entry;
}

// The provider is never unloaded by the platform either.
Provider::~Provider() = default;

const NCRYPT_KEY_STORAGE_FUNCTION_TABLE &Provider::Table() {
    // Asks the library once and keeps the pointer; a call that yielded no table is tried again
    // next time.
    if (table_ == nullptr) {
        const SECURITY_STATUS s = getInterface_(kProviderName, &table_, 0);
        EXPECT_EQ(s, 0) << std::hex << s;
    }
    // Lets the function return a valid reference even without a table. It is static because the
    // reference outlives the call, and all its entries are null.
    static const NCRYPT_KEY_STORAGE_FUNCTION_TABLE empty{};
    return table_ != nullptr ? *table_ : empty;
}

// Builds a key record without asking the provider. The handle is the record's address, and memory
// from calloc has to go back through FreeRecord.
NCRYPT_KEY_HANDLE MakeKeyRecord() {
    auto *key = static_cast<ksp::KspKey *>(std::calloc(1, sizeof(ksp::KspKey)));
    key->cbLength = sizeof(ksp::KspKey);
    key->dwTag = ksp::kKeyTag;
    key->dwKeyLength = 1024;
    key->dwKeyUsage = NCRYPT_ALLOW_DECRYPT_FLAG | NCRYPT_ALLOW_SIGNING_FLAG;
    return reinterpret_cast<NCRYPT_KEY_HANDLE>(key);
}

// The length is right and only the tag is foreign, so a check of the length alone would accept
// this record.
NCRYPT_PROV_HANDLE MakeWrongTagProviderRecord() {
    auto *p = static_cast<ksp::KspProvider *>(std::calloc(1, sizeof(ksp::KspProvider)));
    p->cbLength = sizeof(ksp::KspProvider);
    p->dwTag = ksp::MakeTag("VEXA");
    return reinterpret_cast<NCRYPT_PROV_HANDLE>(p);
}

void FreeRecord(ULONG_PTR record) { std::free(reinterpret_cast<void *>(record)); }

void RouterTest::SetUp() {
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/ksp-router-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // These come before RegisterProvider and the reader commands, which would otherwise work on
    // whatever folders the environment named before.
    setenv("VEXOTOKEN_DIR", (folder_ + "/token").c_str(), 1);
    setenv("TOVRIK_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    // The test variant lies outside the program folder.
    setenv("TOVRIK_PKCS11_MODULE", (BinDir() + "/vexopkcs11.so").c_str(), 1);
    unsetenv("TOVRIK_PCSC_READERS");
    RegisterProvider();
    // Start from a token with no readers; each test plugs in its own.
    RemoveAllReaders();
    dlg::driver::Reset();
    debugsink::StartCapture();
}

void RouterTest::TearDown() {
    debugsink::StopCapture();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(dlg::driver::Failures().empty()) << dlg::driver::Failures().front();
    RunProgram({"rm", "-rf", folder_});
}

void RouterTest::RemoveAllReaders() {
    std::istringstream status(Token({"status"}));
    std::vector<std::string> readers;
    // The prefix is 8 characters long. In a line starting with reader "Reader A" the closing quote
    // is at 16, so 8 characters from position 8 give the name.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("reader \"", 0) == 0)
            readers.push_back(line.substr(8, line.find('"', 8) - 8));
    // Names are collected first and removed afterwards, and the journal is cleared last so that
    // the test starts with an empty one.
    for (const auto &r : readers)
        Token({"remove-reader", r});
    Token({"journal", "--clear"});
    pcsc_script::Reset();
    pcsc_script::UseReaders({});
}

// Turns a status line such as reader "Reader A" (slot 0) into "slot=0". Callers that need the bare
// number cut off the first 5 characters.
std::string RouterTest::SlotOf(const std::string &reader) {
    std::istringstream status(Token({"status"}));
    const std::string prefix = "reader \"" + reader + "\" (slot ";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return "slot=" + line.substr(prefix.size(), line.find(')', prefix.size()) - prefix.size());
    ADD_FAILURE() << "no reader " << reader;
    return "";
}

void RouterTest::Pkcs11Tool(const std::string &reader, std::vector<std::string> args) {
    // Five entries go in front, so args[5] in the message below is the caller's own first
    // argument, which must exist.
    args.insert(args.begin(),
                {"pkcs11-tool", "--module", BinDir() + "/vexopkcs11.so", "--slot", SlotOf(reader).substr(5)});
    const ProgramResult r = RunProgram(args);
    ASSERT_EQ(r.exitCode, 0) << args[5] << ": " << r.output;
}

// The reader must already hold a card. The token is initialized first, since setting the user PIN
// logs in with the security officer PIN given there. Clearing the journal keeps these calls out of
// what the test counts.
void RouterTest::InitializeToken(const std::string &reader, const std::string &userPin) {
    Pkcs11Tool(reader, {"--init-token", "--label", "Provider Token", "--so-pin", "12345678"});
    Pkcs11Tool(reader, {"--init-pin", "--login", "--login-type", "so", "--so-pin", "12345678", "--pin", userPin});
    Token({"journal", "--clear"});
}

// Each reader is added to the token and to the scripted card service under the same name, so both
// sides list the same readers. The reader has to exist before a card can be inserted.
void RouterTest::AddReaders(const std::vector<std::pair<std::string, bool>> &readersWithCard) {
    for (const auto &[name, withCard] : readersWithCard) {
        Token({"add-reader", name});
        pcsc_script::AddReader(u16::FromUtf8(name));
        if (withCard)
            Token({"insert", name});
    }
}

void RouterTest::EnableFileLog() {
    SetRegString(kSdkKey, u"KSPLOG", u"00000001");
    // KSPDIR receives the path of the log file itself, the one ReadLogFile opens, not a folder.
    SetRegString(kSdkKey, u"KSPDIR", u16::FromUtf8(LogFilePath()));
}

// A missing file gives an empty list, just like an empty file.
std::vector<std::string> RouterTest::ReadLogFile() const {
    std::ifstream in(LogFilePath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

SECURITY_STATUS OpenProvider(const NCRYPT_KEY_STORAGE_FUNCTION_TABLE &t, NCRYPT_PROV_HANDLE &h, DWORD flags) {
    // Cleared first so that a failed open cannot leave an earlier handle in place.
    h = 0;
    return t.OpenProvider(&h, kProviderName, flags);
}

std::string LastSessionSlot() {
    const std::string last = LastJournalLine("C_OpenSession");
    if (last.empty())
        return "";
    // Returns the second tab-separated field. The function name has 13 characters, so the field
    // starts at 14; without a second tab the rest of the line is returned.
    const std::size_t start = last.find('\t') + 1;
    return last.substr(start, last.find('\t', start) - start);
}

CK_FUNCTION_LIST *LoadedToken() {
    const char *path = std::getenv("TOVRIK_PKCS11_MODULE");
    // RTLD_NOLOAD gives a handle only if the module is already in this process, so asking has no
    // side effect of loading it.
    void *module = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_NOLOAD) : nullptr;
    if (module == nullptr)
        return nullptr;
    const auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST *list = nullptr;
    if (getList == nullptr || getList(&list) != CKR_OK)
        list = nullptr;
    // Whoever loaded it keeps it loaded.
    dlclose(module);
    return list;
}

// Counted by the library rather than from the journal: a long run rotates
// the opens away.
int OpenSessionCount() {
    CK_FUNCTION_LIST *token = LoadedToken();
    if (token == nullptr)
        return 0;
    CK_ULONG count = 0;
    // The first call asks only for the number of slots with a token present. A library that is not
    // initialized has no sessions, so that answer counts as zero and not as a failure.
    const CK_RV listed = token->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (listed == CKR_CRYPTOKI_NOT_INITIALIZED)
        return 0;
    EXPECT_EQ(listed, CKR_OK);
    std::vector<CK_SLOT_ID> slots(count);
    EXPECT_EQ(token->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
    // The second call sets count to the entries it really wrote, which may be fewer than
    // announced.
    slots.resize(count);
    int open = 0;
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(token->C_GetTokenInfo(slot, &info), CKR_OK) << "slot " << slot;
        open += static_cast<int>(info.ulSessionCount);
    }
    return open;
}

// Puts the fixed-random module in the token module's place and names the real one for it to wrap.
// LoadedToken follows the same variable and from then on looks for the substitute. SetUp restores
// the module path for the next test.
void DrawFixedBytes(const std::string &hex) {
    setenv("KSP_WRAPPED_MODULE", (BinDir() + "/vexopkcs11.so").c_str(), 1);
    setenv("TOVRIK_PKCS11_MODULE", KSP_FIXED_RANDOM_MODULE, 1);
    setenv("KSP_RANDOM_BYTES", hex.c_str(), 1);
}

// Lines exist only for the time between SetUp, which starts the capture, and TearDown, which stops
// it.
std::vector<std::string> CapturedDebugLines() { return debugsink::TakeCaptured(); }

} // namespace router
