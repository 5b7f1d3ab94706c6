#include "Watchdog.h"

#include "GuiHarness.h"
#include "TimeScale.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace guitest {

namespace {

// After the first firing the timer keeps coming back at this pace, so dialogs
// opened later in a runaway test, or nested ones, are cancelled too.
constexpr int kRepeatMs = 200;

// Time the timer gets to end things before the backup thread gives up on the
// whole program.
int BackstopGraceMs(int timeoutMs)
{
    return std::max(2000, timeoutMs / 2);
}

// Only the innermost modal loop can be ended cleanly, and nested dialogs are
// created after the one they are opened from.
wxDialog* NewestModalDialog()
{
    for (auto node = wxTopLevelWindows.GetLast(); node; node = node->GetPrevious()) {
        auto* dialog = dynamic_cast<wxDialog*>(node->GetData());
        if (dialog && dialog->IsModal())
            return dialog;
    }
    return nullptr;
}

}  // namespace

Watchdog* Watchdog::instance_ = nullptr;

Watchdog::Watchdog()
{
    instance_ = this;
    backstop_ = std::thread([this] { BackstopLoop(); });
}

Watchdog::~Watchdog()
{
    Stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    backstop_.join();
    instance_ = nullptr;
}

Watchdog& Watchdog::Instance()
{
    return *instance_;
}

void Watchdog::StartTest()
{
    fired_ = false;
    SetTimeout(kDefaultWatchdogMs);
}

void Watchdog::SetTimeout(int timeoutMs)
{
    timeoutMs_ = timeoutMs;   // the limit the test asked for, as reported
    // Stretched like every wait, so that only a test that is really stuck
    // trips it.
    const int stretched = Stretched(timeoutMs);
    Start(stretched, wxTIMER_ONE_SHOT);
    ArmBackstop(stretched + BackstopGraceMs(stretched));
}

void Watchdog::EndTest()
{
    Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
}

void Watchdog::Notify()
{
    wxDialog* dialog = NewestModalDialog();
    const std::string title = dialog ? std::string(dialog->GetTitle().utf8_str()) : std::string();

    if (!fired_) {
        fired_ = true;
        if (dialog)
            ADD_FAILURE() << "watchdog: the test ran longer than " << timeoutMs_
                          << " ms; cancelled the modal dialog \"" << title << "\"";
        else
            ADD_FAILURE() << "watchdog: the test ran longer than " << timeoutMs_ << " ms";
    } else if (dialog) {
        // One failure per test is enough; later ones would only repeat it.
        std::fprintf(stderr, "watchdog: also cancelled the modal dialog \"%s\"\n", title.c_str());
    }

    if (dialog)
        dialog->EndModal(wxID_CANCEL);
    Start(kRepeatMs, wxTIMER_ONE_SHOT);
}

void Watchdog::ArmBackstop(int timeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Named here rather than at test start: a death test's child process
        // runs its test without the start and end notifications.
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        stuckTest_ = test ? std::string(test->test_suite_name()) + "." + test->name() : "a test";
    }
    wake_.notify_all();
}

void Watchdog::BackstopLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!armed_) {
            wake_.wait(lock);
            continue;
        }
        wake_.wait_until(lock, deadline_);
        if (armed_ && !quit_ && std::chrono::steady_clock::now() >= deadline_) {
            std::fprintf(stderr,
                         "watchdog: %s is stuck outside the event loop; "
                         "ending the test program\n",
                         stuckTest_.c_str());
            std::fflush(stderr);
            std::_Exit(kWatchdogExitCode);
        }
    }
}

void SetWatchdogTimeout(int timeoutMs)
{
    Watchdog::Instance().SetTimeout(timeoutMs);
}

}  // namespace guitest
