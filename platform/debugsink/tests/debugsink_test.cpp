/*
 * Checks that lines are captured in order only between start and stop, and that standard error
 * receives them only when the environment asks for it.
 */
#include <gtest/gtest.h>

#include "DebugSink.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

TEST(DebugSink, CapturesNarrowAndWideLinesInOrder) {
    OutputDebugStringA("before capture");
    debugsink::StartCapture();
    OutputDebugStringA("one");
    OutputDebugStringW(u"tw\u00F6");
    OutputDebugStringA(nullptr);
    EXPECT_EQ(debugsink::TakeCaptured(), (std::vector<std::string>{"one", "tw\xC3\xB6"}));
    // Taking the lines empties the capture without ending it, hence the separate StopCapture.
    EXPECT_TRUE(debugsink::TakeCaptured().empty());
    debugsink::StopCapture();
    OutputDebugStringA("after capture");
    EXPECT_TRUE(debugsink::TakeCaptured().empty());
}

// Each setting runs in a child so the environment of the test process stays as it was.
TEST(DebugSink, StderrOnlyWhenSwitchedOn) {
    const char *modes[] = {"stderr", "", nullptr};
    for (const char *mode : modes) {
        testing::internal::CaptureStderr();
        // The child inherits the redirected standard error, so its output lands in the parent's
        // capture.
        pid_t child = fork();
        if (child == 0) {
            if (mode != nullptr)
                setenv("TOVRIK_DEBUG_OUTPUT", mode, 1);
            else
                unsetenv("TOVRIK_DEBUG_OUTPUT");
            OutputDebugStringA("visible line");
            std::fflush(stderr);
            // Leaves without running the exit handlers and static destructors that the child
            // inherited from the test process.
            _exit(0);
        }
        int status = 0;
        // The capture is read only after the child has ended, when its line is complete.
        waitpid(child, &status, 0);
        const std::string err = testing::internal::GetCapturedStderr();
        const bool on = mode != nullptr && std::string(mode) == "stderr";
        EXPECT_EQ(err, on ? "visible line\n" : "") << (mode ? mode : "(unset)");
    }
}
