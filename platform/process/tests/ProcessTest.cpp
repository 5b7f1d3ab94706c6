/*
 * Checks program starts with a real /bin/sh and with missing paths, and both handlers with
 * recorders. The shell's output comes back through a file, which the test polls for, because
 * StartProgram's own thread reaps the child. The handlers are process-wide, so a test that
 * installs one clears it again.
 */
#include "Process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Waits (bounded) for a file that a child process writes and renames into place.
std::string WaitForFile(const fs::path& path)
{
    // At most 500 sleeps of 10 ms, about five seconds. On timeout the open fails and the result is
    // an empty string.
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct EndedWith {
    int code;
};

}  // namespace

TEST(StartProgram, PassesEveryArgumentVerbatimWithoutAShell)
{
    const fs::path folder = fs::temp_directory_path() / ("process-test-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path out = folder / "args.txt";
    const fs::path marker = folder / "injected";
    // The child prints its arguments one per line; none of them may be run.
    const std::string script = "printf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"";
    // After sh -c and the script, the next word becomes $0, here the output path, and the other
    // five become $@. printf therefore writes five lines, with a blank one for the empty argument.
    const std::vector<std::string> args = {
        "-c", script, out.string(), "two words", "semi;touch " + marker.string(), "$(id)", "",
        "quote'\""};
    const tovrik::StartResult started = tovrik::StartProgram("/bin/sh", args);
    ASSERT_TRUE(started.started) << started.error;
    EXPECT_GT(started.pid, 0);
    EXPECT_EQ(WaitForFile(out),
              "two words\nsemi;touch " + marker.string() + "\n$(id)\n\nquote'\"\n");
    EXPECT_FALSE(fs::exists(marker));
    fs::remove_all(folder);
}

TEST(StartProgram, MissingProgramIsReportedNotStarted)
{
    const tovrik::StartResult result = tovrik::StartProgram("/nonexistent/tovrik-helper");
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.error, ENOENT);
}

TEST(StartProgram, SeamRecordsInsteadOfStarting)
{
    std::string seenPath;
    std::vector<std::string> seenArgs;
    tovrik::SetStartProgramHandler([&](const std::string& path, const std::vector<std::string>& a) {
        seenPath = path;
        seenArgs = a;
        return tovrik::StartResult{true, 4242, 0};
    });
    const auto result = tovrik::StartProgramThroughSeam("/opt/tool", {"x"});
    // Cleared before the checks, since the lambda holds references to this test's locals.
    tovrik::SetStartProgramHandler({});
    EXPECT_EQ(result.pid, 4242);
    EXPECT_EQ(seenPath, "/opt/tool");
    EXPECT_EQ(seenArgs, std::vector<std::string>{"x"});
    // With the seam cleared, a real start happens again.
    EXPECT_FALSE(tovrik::StartProgramThroughSeam("/nonexistent/tool").started);
}

TEST(EndProcess, HandlerSeesTheCodeBeforeTheProcessEnds)
{
    // Throwing unwinds out of EndProcess before std::exit, which would end the whole test run.
    tovrik::SetEndProcessHandler([](int code) { throw EndedWith{code}; });
    try {
        tovrik::EndProcess(7);
    } catch (const EndedWith& ended) {
        EXPECT_EQ(ended.code, 7);
    }
    tovrik::SetEndProcessHandler({});
}

TEST(EndProcessDeathTest, EndsWithTheGivenCode)
{
    // The death test runs this in a child process, so the real exit leaves the test run going.
    EXPECT_EXIT(tovrik::EndProcess(3), ::testing::ExitedWithCode(3), "");
}
