// The command-line tool against the same store the library reads.
#include "Registry.h"
#include "RegistryTestFolder.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

using namespace tovrik::registry;

namespace {

struct ToolResult {
    // Stays -1 if the pipe cannot be opened, and is -1 too if the command did not exit normally,
    // so it cannot pass for one of the tool's expected codes.
    int exitCode = -1;
    std::string out;
};

// Wraps an argument for the shell so that backslashes, spaces and percent signs reach the tool
// unchanged. A single quote closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string Quote(const std::string& arg)
{
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the tool through the shell and collects its standard output. The child inherits
// TOVRIK_REGISTRY_DIR from the fixture, which is what makes it use the same store as the library
// calls in the test.
ToolResult Tovrikreg(const std::vector<std::string>& args)
{
    // Without the variable, the tool is looked for in the current folder.
    const char* bin = std::getenv("TOVRIK_BIN_DIR");
    std::string command = Quote(std::string(bin ? bin : ".") + "/tovrikreg");
    for (const auto& arg : args) command += " " + Quote(arg);
    // Error messages are dropped, so out holds standard output alone and can be compared exactly.
    command += " 2>/dev/null";
    ToolResult run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 256> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code. The shell answers 127 for a command it
    // cannot find, which the tests' expected 0, 1 and 2 do not match.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const std::string kSdk = "HKLM\\SOFTWARE\\Tarvello Ltd.\\Vexo5 SDK";

}  // namespace

TEST_F(RegistryTest, TovrikregRoundTripsEveryTypeWithTheLibrary)
{
    ASSERT_EQ(Tovrikreg({"set", kSdk, "KSPDIR", "REG_SZ", "/var/log/ksp \xC3\xA9.log"}).exitCode, 0);
    ASSERT_EQ(Tovrikreg({"set", kSdk, "dwUseProviderCache", "REG_DWORD", "0x10"}).exitCode, 0);
    // The argument holds a backslash and a zero as two ordinary characters; the tool splits the
    // list there and prints the same mark when it shows the value.
    ASSERT_EQ(Tovrikreg({"set", kSdk, "Aliases", "REG_MULTI_SZ", "Vexo KSP\\0Other"}).exitCode, 0);
    // The option stands before the command here and after the arguments in the "get" below; both
    // places must work.
    ASSERT_EQ(Tovrikreg({"--view", "32", "set", kSdk, "Default Key Length", "REG_DWORD", "2048"}).exitCode, 0);
    ASSERT_EQ(Tovrikreg({"set", kSdk, "Leading zero", "REG_DWORD", "010"}).exitCode, 0);
    // Either case is accepted in the prefix and the digits; the number is 4294967295, the largest
    // a DWORD holds.
    ASSERT_EQ(Tovrikreg({"set", kSdk, "Largest", "REG_DWORD", "0XfffFFFFF"}).exitCode, 0);

    // What the tool wrote, the library reads (case-insensitively, in the right view).
    Key key;
    ASSERT_EQ(OpenKey(Hive::LocalMachine, u"software\\tarvello ltd.\\vexo5 sdk", View::Wow64_64, key), ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(GetString(key, u"kspdir", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "/var/log/ksp \xC3\xA9.log");
    uint32_t number = 0;
    ASSERT_EQ(GetDword(key, u"dwUseProviderCache", number), ERROR_SUCCESS);
    // "0x10" is read as hexadecimal, hence 16, and "get" prints it in decimal.
    EXPECT_EQ(number, 16u);
    std::vector<std::u16string> aliases;
    ASSERT_EQ(GetMultiString(key, u"Aliases", aliases), ERROR_SUCCESS);
    EXPECT_EQ(aliases, (std::vector<std::u16string>{u"Vexo KSP", u"Other"}));
    EXPECT_EQ(GetDword(key, u"Default Key Length", number), ERROR_FILE_NOT_FOUND) << "written to the 32-bit view only";
    Key key32;
    ASSERT_EQ(OpenKey(Hive::LocalMachine, u"SOFTWARE\\Tarvello Ltd.\\Vexo5 SDK", View::Wow64_32, key32), ERROR_SUCCESS);
    ASSERT_EQ(GetDword(key32, u"Default Key Length", number), ERROR_SUCCESS);
    EXPECT_EQ(number, 2048u);

    // And the tool shows it back.
    EXPECT_EQ(Tovrikreg({"get", kSdk, "kspdir"}).out, "/var/log/ksp \xC3\xA9.log\n");
    EXPECT_EQ(Tovrikreg({"get", kSdk, "DWUSEPROVIDERCACHE"}).out, "16\n");
    EXPECT_EQ(Tovrikreg({"get", kSdk, "Aliases"}).out, "Vexo KSP\\0Other\n");
    EXPECT_EQ(Tovrikreg({"get", kSdk, "Default Key Length", "--view", "32"}).out, "2048\n");
    EXPECT_EQ(Tovrikreg({"get", kSdk, "Leading zero"}).out, "10\n") << "decimal, not octal";
    EXPECT_EQ(Tovrikreg({"get", kSdk, "Largest"}).out, "4294967295\n");
    const ToolResult list = Tovrikreg({"list", "HKLM\\SOFTWARE\\Tarvello Ltd."});
    EXPECT_EQ(list.exitCode, 0);
    // The key asked for comes first, then its sub-key, each with the full path in the stored
    // spelling.
    EXPECT_EQ(list.out, "HKLM\\SOFTWARE\\Tarvello Ltd.\nHKLM\\SOFTWARE\\Tarvello Ltd.\\Vexo5 SDK\n");
    EXPECT_NE(Tovrikreg({"list", kSdk}).out.find("    KSPDIR    REG_SZ    /var/log/ksp"), std::string::npos);

    // Deleting a value, then the key with what is below it.
    ASSERT_EQ(Tovrikreg({"delete", kSdk, "KSPDIR"}).exitCode, 0);
    EXPECT_EQ(GetString(key, u"KSPDIR", text), ERROR_FILE_NOT_FOUND);
    // With no value name, delete removes the key and its branch, unlike the call above, which
    // removes one value.
    ASSERT_EQ(Tovrikreg({"delete", "HKLM\\SOFTWARE\\Tarvello Ltd."}).exitCode, 0);
    EXPECT_EQ(OpenKey(Hive::LocalMachine, u"SOFTWARE\\Tarvello Ltd.", View::Wow64_64, key), ERROR_FILE_NOT_FOUND);
    // The delete named no view and so acted on the 64-bit tree; the 32-bit key made earlier
    // remains.
    EXPECT_EQ(OpenKey(Hive::LocalMachine, u"SOFTWARE\\Tarvello Ltd.", View::Wow64_32, key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, TovrikregRefusesBadInputWithoutTouchingTheStore)
{
    // Exit code 1 means that a well-formed request failed, such as a missing value; 2 means that
    // the command line itself was refused.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // The DWORD cases mark the accepted range and form: 4294967296 is one past the maximum, and
    // signs, spaces, trailing letters, an empty text and a bare "0x" are all refused rather than
    // read in part. Two more cases carry bytes that are not UTF-8, one in the data and one in the
    // value name.
    const Case cases[] = {
        {{"get", kSdk, "Missing"}, 1},
        {{"delete", "HKCU\\Nothing"}, 1},
        {{"set", "HKXX\\SOFTWARE", "a", "REG_SZ", "b"}, 2},
        {{"set", "SOFTWARE\\X", "a", "REG_SZ", "b"}, 2},
        {{"set", kSdk, "a", "REG_QWORD", "1"}, 2},
        {{"set", kSdk, "a", "REG_DWORD", "4294967296"}, 2},
        {{"set", kSdk, "a", "REG_DWORD", "-1"}, 2},
        {{"set", kSdk, "a", "REG_DWORD", "12abc"}, 2},
        {{"set", kSdk, "a", "REG_DWORD", " 5"}, 2},
        {{"set", kSdk, "a", "REG_DWORD", "5 "}, 2},
        {{"set", kSdk, "a", "REG_DWORD", "+5"}, 2},
        {{"set", kSdk, "a", "REG_DWORD", "0x"}, 2},
        {{"set", kSdk, "a", "REG_DWORD", "0x1FFFFFFFF"}, 2},
        {{"set", kSdk, "a", "REG_DWORD", ""}, 2},
        {{"set", kSdk, "a", "REG_SZ", "bad \xC3("}, 2},
        {{"set", kSdk, "bad \xFF", "REG_SZ", "b"}, 2},
        {{"--view", "16", "get", kSdk, "a"}, 2},
        {{"get", kSdk}, 2},
        {{"frobnicate", kSdk}, 2},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(Tovrikreg(c.args).exitCode, c.exitCode) << shown;
    }
    Key key;
    // Creating the SDK key would also have made its parent SOFTWARE, so its absence shows that the
    // refused "set" commands stopped before creating anything.
    EXPECT_EQ(OpenKey(Hive::LocalMachine, u"SOFTWARE", View::Default, key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Tovrikreg({"--help"}).exitCode, 0);
}

TEST_F(RegistryTest, TovrikregReportsADamagedHiveAndLeavesIt)
{
    ASSERT_EQ(Tovrikreg({"set", kSdk, "Image", "REG_SZ", "vexoksp.dll"}).exitCode, 0);
    const auto hive = root_ / "HKLM-64.reg";
    // Cuts 20 bytes off the end, so the file no longer closes with its complete end line.
    std::filesystem::resize_file(hive, std::filesystem::file_size(hive) - 20);
    const auto cutSize = std::filesystem::file_size(hive);
    // The code is 1, not 2, for all three commands: their arguments are fine and the store is what
    // fails.
    EXPECT_EQ(Tovrikreg({"get", kSdk, "Image"}).exitCode, 1);
    EXPECT_EQ(Tovrikreg({"list", kSdk}).exitCode, 1);
    EXPECT_EQ(Tovrikreg({"set", kSdk, "Image", "REG_SZ", "other.dll"}).exitCode, 1);
    // An unchanged size shows that the failed "set" neither rebuilt the hive nor added to it.
    EXPECT_EQ(std::filesystem::file_size(hive), cutSize);
}
