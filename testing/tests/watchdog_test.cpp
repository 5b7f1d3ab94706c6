// The watchdog: a test that nobody finishes fails instead of hanging CI.
#include "GuiHarness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace guitest;

namespace {

TEST(Watchdog, CancelsADialogNobodyAnswers)
{
    SetWatchdogTimeout(300);
    ExpectDialog("Tovrik - Change User PIN");

    wxDialog dialog(nullptr, wxID_ANY, "Tovrik - Change User PIN");
    int answer = 0;
    EXPECT_NONFATAL_FAILURE(answer = dialog.ShowModal(),
                            "watchdog: the test ran longer than 300 ms; cancelled the modal "
                            "dialog \"Tovrik - Change User PIN\"");
    EXPECT_EQ(answer, wxID_CANCEL);
}

// Only the innermost modal loop can end, so nested dialogs go newest first,
// and the test still records a single failure.
TEST(Watchdog, CancelsNestedDialogsInnermostFirst)
{
    SetWatchdogTimeout(300);
    int innerAnswer = 0;
    ExpectDialog("Tovrik - Initialize Token", [&](wxDialog& outer) {
        wxDialog inner(&outer, wxID_ANY, "Tovrik - Login");
        innerAnswer = inner.ShowModal();
    });
    ExpectDialog("Tovrik - Login");

    wxDialog outer(nullptr, wxID_ANY, "Tovrik - Initialize Token");
    int outerAnswer = 0;
    EXPECT_NONFATAL_FAILURE(outerAnswer = outer.ShowModal(), "cancelled the modal dialog \"Tovrik - Login\"");
    EXPECT_EQ(innerAnswer, wxID_CANCEL);
    EXPECT_EQ(outerAnswer, wxID_CANCEL);
}

TEST(Watchdog, StopsALongRunUntil)
{
    SetWatchdogTimeout(200);
    bool reached = true;
    EXPECT_NONFATAL_FAILURE(reached = RunUntil([] { return false; }, 60000),
                            "watchdog: the test ran longer than 200 ms");
    EXPECT_FALSE(reached);
}

// A test blocked outside the event loop cannot be reached by a timer; the
// backup ends the program with a message instead of hanging.
TEST(WatchdogDeathTest, EndsAProgramStuckOutsideTheEventLoop)
{
    EXPECT_EXIT(
        {
            SetWatchdogTimeout(100);
            std::mutex mutex;
            std::condition_variable never;
            std::unique_lock<std::mutex> lock(mutex);
            never.wait(lock, [] { return false; });
        },
        ::testing::ExitedWithCode(kWatchdogExitCode),
        "WatchdogDeathTest.EndsAProgramStuckOutsideTheEventLoop is stuck outside the event loop");
}

}  // namespace
