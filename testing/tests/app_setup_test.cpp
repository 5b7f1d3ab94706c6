// What the test main sets up for every GUI test: asserts become failures,
// log messages go to stderr instead of a modal box.
#include "GuiHarness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include <set>
#include <thread>

using namespace guitest;

namespace {

#if wxDEBUG_LEVEL
TEST(TestMain, WxAssertFailsTheTest)
{
    EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("deliberate main-thread assert"), "deliberate main-thread assert");
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        std::thread([] { wxFAIL_MSG("deliberate worker assert"); }).join(), "deliberate worker assert");
}
#endif

TEST(TestMain, LogErrorGoesToStderrWithoutADialog)
{
    const std::set<wxWindow*> windowsBefore(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    ::testing::internal::CaptureStderr();
    wxLogError("deliberate log error");
    wxLog::FlushActive();
    int rounds = 0;
    RunUntil([&rounds] { return ++rounds > 5; });
    const std::string logged = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(logged.find("deliberate log error"), std::string::npos) << logged;
    EXPECT_TRUE(SeenDialogs().empty());
    for (wxWindow* window : wxTopLevelWindows)
        EXPECT_TRUE(windowsBefore.count(window)) << "new window \"" << window->GetLabel() << "\"";
}

}  // namespace
