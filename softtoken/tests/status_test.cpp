// vexotoken status says whether the folder can be written, and what stops it:
// a token that reads well but cannot be written refuses every change and
// every PIN check. What status says is what a change then meets.
#include "TokenFixture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace softtoken::testing {
namespace {

class StatusTest : public TokenTest {
protected:
    // Runs vexotoken on this test's folder, through `wrapper` (a command line
    // that takes the program and its arguments) when one is given.
    ProgramResult tool(const std::vector<std::string>& wrapper, const std::vector<std::string>& arguments) {
        std::vector<std::string> command = wrapper;
        command.push_back(programFolder() + "/vexotoken");
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runProgram(command, {"VEXOTOKEN_DIR=" + folder_});
    }

    // Takes write permission away from the user that runs vexotoken. The
    // superuser writes anywhere, so as root the folder is given to an
    // unprivileged user that runs it instead.
    std::vector<std::string> withoutWritePermission() {
        if (::geteuid() != 0) {
            EXPECT_EQ(::chmod(folder_.c_str(), 0500), 0);
            return {};
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_))
            EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(::chown(folder_.c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(::chmod(folder_.c_str(), 0500), 0);
        return {"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                "--clear-groups"};
    }

    void giveWritePermissionBack() {
        ::chmod(folder_.c_str(), 0700);
        if (::geteuid() != 0) return;
        ::chown(folder_.c_str(), 0, 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_))
            ::lchown(entry.path().c_str(), 0, 0);
    }

    static constexpr uid_t kNobody = 65534;
};

TEST_F(StatusTest, NamesWhatKeepsTheFolderFromBeingWritten) {
    const std::string temporary = folder_ + "/state.tmp";
    struct Case {
        const char* name;
        std::function<std::vector<std::string>()> block; // answers the wrapper to run vexotoken through
        std::function<void()> unblock;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"nothing in the way", [] { return std::vector<std::string>{}; }, [] {}, "writes: ok"},
        // What a writer clears from its way stops nothing.
        {"a leftover temporary file",
         [&] {
             std::ofstream(temporary) << "cut short";
             return std::vector<std::string>{};
         },
         [&] { ::unlink(temporary.c_str()); }, "writes: ok"},
        {"a FIFO at the temporary name",
         [&] {
             EXPECT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
             return std::vector<std::string>{};
         },
         [&] { ::unlink(temporary.c_str()); }, "writes: ok"},
        {"a directory at the temporary name",
         [&] {
             EXPECT_EQ(::mkdir(temporary.c_str(), 0700), 0);
             return std::vector<std::string>{};
         },
         [&] { ::rmdir(temporary.c_str()); },
         "writes: blocked: " + temporary + " is a directory, not a file; remove it"},
        {"no write permission", [&] { return withoutWritePermission(); }, [&] { giveWritePermissionBack(); },
         "writes: blocked: no permission to write in the folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> wrapper = c.block();
        const std::string before = readFile(statePath());
        const ProgramResult status = tool(wrapper, {"status"});
        EXPECT_NE(status.output.find(c.says), std::string::npos) << status.output;
        EXPECT_NE(status.output.find("reader \"Vexo Virtual Reader 0\""), std::string::npos)
            << "the rest of the status is shown as ever: " << status.output;
        EXPECT_EQ(readFile(statePath()), before);
        // What status says is what a change meets.
        const bool writable = c.says == "writes: ok";
        EXPECT_EQ(status.exitCode, writable ? 0 : 1);
        const ProgramResult change = tool(wrapper, {"add-reader", "Late Reader"});
        EXPECT_EQ(change.exitCode, writable ? 0 : 1) << change.output;
        if (!writable) {
            const std::string reason = c.says.substr(std::string("writes: blocked: ").size());
            EXPECT_NE(change.output.find("the change was not saved: " + reason), std::string::npos) << change.output;
        }
        c.unblock();
        if (writable) {
            ASSERT_EQ(tool({}, {"remove-reader", "Late Reader"}).exitCode, 0);
        }
    }
}

// A full disk, made in a mount namespace of its own with a small tmpfs filled
// to the last page; where no such namespace can be made, there is nothing to run.
TEST_F(StatusTest, NamesAFullDisk) {
    const std::string mountPoint = makeTempFolder("vexotoken-full-");
    const std::string script =
        "mount -t tmpfs -o size=256k,mode=0700 tmpfs \"$1\" || exit 77\n"
        "cp -p \"$2/state\" \"$2/state.lock\" \"$1/\" || exit 3\n"
        "dd if=/dev/zero of=\"$1/filler\" bs=1k 2>/dev/null\n"
        "VEXOTOKEN_DIR=\"$1\" \"$3\" status; echo \"status exit $?\"\n"
        "VEXOTOKEN_DIR=\"$1\" \"$3\" add-reader \"Late Reader\"; echo \"change exit $?\"\n";
    const ProgramResult run = runProgram(
        {"unshare", "-rm", "sh", "-c", script, "sh", mountPoint, folder_, programFolder() + "/vexotoken"});
    removeTree(mountPoint);
    if (run.exitCode == 77 || run.output.find("unshare failed") != std::string::npos)
        GTEST_SKIP() << "no mount namespace here: " << run.output;
    EXPECT_NE(run.output.find("writes: blocked: the disk that holds the folder is full"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("status exit 1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("change exit 1"), std::string::npos) << run.output;
}

} // namespace
} // namespace softtoken::testing
