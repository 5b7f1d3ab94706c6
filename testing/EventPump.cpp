#include "GuiHarness.h"
#include "TimeScale.h"
#include "Watchdog.h"

#include <wx/app.h>
#include <wx/evtloop.h>

#include <chrono>
#include <memory>

namespace guitest {

namespace {

// Longest single wait for a native event; bounds how late a predicate that
// turns true without any event (another thread's flag) is noticed.
constexpr int kDispatchWaitMs = 10;

}  // namespace

bool RunUntil(std::function<bool()> predicate, int timeoutMs)
{
    // Outside any loop (the test body itself) a loop must be active, or wx
    // neither dispatches idle events nor runs CallAfter. Inside a dialog's
    // modal loop (a scripted action) that loop is reused.
    std::unique_ptr<wxGUIEventLoop> ownLoop;
    std::unique_ptr<wxEventLoopActivator> activator;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop) {
        ownLoop = std::make_unique<wxGUIEventLoop>();
        activator = std::make_unique<wxEventLoopActivator>(ownLoop.get());
        loop = ownLoop.get();
    }

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(Stretched(timeoutMs));
    while (!predicate()) {
        if (Watchdog::Instance().Fired() || std::chrono::steady_clock::now() >= deadline)
            return false;
        while (loop->Pending())
            loop->Dispatch();
        if (wxTheApp)
            wxTheApp->ProcessPendingEvents();
        const bool moreIdleWork = loop->ProcessIdle();
        if (predicate())
            break;
        // Wait for the next native event (a timer, the wake-up sent by a
        // thread that posts an event) rather than spinning, unless an idle
        // handler asked to be called again.
        if (!moreIdleWork)
            loop->DispatchTimeout(kDispatchWaitMs);
    }
    return true;
}

}  // namespace guitest
