/*
 * Checks the cleanup with real signals, sent to a forked child because the signal ends the process
 * that receives it. The fixture makes three files in a folder named by the process id. SignalChild
 * installs two lists in turn, signals the child and turns its wait status into one number, and the
 * tests then look at which files remain.
 */
#include "TerminationCleanup.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class TerminationCleanupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("termination-cleanup-" + std::to_string(getpid()));
        fs::create_directories(folder);
        for (const char* name : {"lock", "socket", "other"})
            std::ofstream(folder / name) << name;
    }
    void TearDown() override { fs::remove_all(folder); }

    // A child process lists the files, says it is ready, and waits to be
    // signalled; the result is how it ended (the signal, or -exit code).
    int SignalChild(const std::vector<std::string>& first, const std::vector<std::string>& then,
                    int signal)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return -1000;
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            tovrik::RemoveOnTermination(first);
            tovrik::RemoveOnTermination(then);
            (void)!write(ready[1], "r", 1);
            for (;;)
                pause();
        }
        // With this copy of the write end open, the read below would block forever if the child
        // died early, instead of seeing end of file.
        close(ready[1]);
        char byte = 0;
        // The byte is written after both lists are set, so the signal cannot come too soon.
        const bool started = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (!started)
            return -1000;
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        // Signals are positive and exit codes give 0 to -255, so neither collides with -1000 for a
        // failed setup.
        return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
    }

    std::string Path(const char* name) const { return (folder / name).string(); }

    fs::path folder;
};

TEST_F(TerminationCleanupTest, EachTerminationSignalRemovesTheListedFilesAndStillEndsTheProcess)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // The previous round's child removed these two files.
        for (const char* name : {"lock", "socket"})
            std::ofstream(folder / name) << name;
        EXPECT_EQ(SignalChild({Path("other")}, {Path("lock"), Path("socket")}, signal), signal);
        EXPECT_FALSE(fs::exists(Path("lock")));
        EXPECT_FALSE(fs::exists(Path("socket")));
        // Only what the latest list names.
        EXPECT_TRUE(fs::exists(Path("other")));
    }
}

TEST_F(TerminationCleanupTest, AnEmptiedListRemovesNothing)
{
    EXPECT_EQ(SignalChild({Path("lock"), Path("socket")}, {}, SIGTERM), SIGTERM);
    EXPECT_TRUE(fs::exists(Path("lock")));
    EXPECT_TRUE(fs::exists(Path("socket")));
}

}  // namespace
