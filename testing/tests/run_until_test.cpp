// RunUntil: the pump tests use instead of sleeping.
#include "GuiHarness.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/event.h>
#include <wx/stattext.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <thread>

using namespace guitest;

namespace {

// Each way work reaches the main thread; `deliver` arranges for `done` to be
// called on the main thread and returns what must outlive the wait.
struct Source {
    const char* name;
    std::function<std::shared_ptr<void>(std::function<void()> done)> deliver;
};

// The deleter joins before deleting, because destroying a std::thread that is still joinable ends
// the program. Dropping the last reference therefore blocks until body has returned.
std::shared_ptr<void> WorkerThread(std::function<void()> body)
{
    return std::shared_ptr<std::thread>(new std::thread(std::move(body)), [](std::thread* worker) {
        worker->join();
        delete worker;
    });
}

const Source kSources[] = {
    {"WorkerCallAfter",
     [](std::function<void()> done) {
         // CallAfter may be called from a worker: it queues done for the main loop instead of
         // running it here.
         return WorkerThread([done] { wxTheApp->CallAfter(done); });
     }},
    {"WorkerThreadEvent",
     [](std::function<void()> done) {
         // Members go in reverse order: the worker is joined before the
         // handler it posts to is destroyed.
         struct Posting {
             std::unique_ptr<wxEvtHandler> handler = std::make_unique<wxEvtHandler>();
             std::shared_ptr<void> worker;
         };
         auto posting = std::make_shared<Posting>();
         posting->handler->Bind(wxEVT_THREAD, [done](wxThreadEvent&) { done(); });
         // The worker gets a plain pointer: capturing posting could leave it holding the last
         // reference, and it would then try to join itself.
         wxEvtHandler* target = posting->handler.get();
         // wxQueueEvent takes ownership of the event, so nothing here deletes it.
         posting->worker = WorkerThread([target] { wxQueueEvent(target, new wxThreadEvent); });
         return std::shared_ptr<void>(posting);
     }},
    {"Timer",
     [](std::function<void()> done) {
         // Destroying a wxTimer stops it, so the caller must hold this until it has fired.
         auto timer = std::make_shared<wxTimer>();
         timer->Bind(wxEVT_TIMER, [done](wxTimerEvent&) { done(); });
         timer->StartOnce(20);
         return std::shared_ptr<void>(timer);
     }},
    {"MainThreadCallAfter",
     [](std::function<void()> done) {
         // No object has to outlive the wait here, so the returned pointer is empty.
         wxTheApp->CallAfter(done);
         return std::shared_ptr<void>();
     }},
};

class RunUntilSource : public ::testing::TestWithParam<Source> {};

TEST_P(RunUntilSource, DeliversOnTheMainThread)
{
    bool delivered = false;
    bool onMainThread = false;
    // Declared after the two flags and so destroyed before them: a worker is joined, or a timer
    // stopped, while they still exist.
    auto keepAlive = GetParam().deliver([&] {
        delivered = true;
        onMainThread = wxIsMainThread();
    });

    EXPECT_TRUE(RunUntil([&] { return delivered; }, 5000));
    EXPECT_TRUE(onMainThread);
}

INSTANTIATE_TEST_SUITE_P(Sources, RunUntilSource, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& info) {
                             return std::string(info.param.name);
                         });

TEST(RunUntil, ReturnsFalseWhenThePredicateNeverHolds)
{
    EXPECT_FALSE(RunUntil([] { return false; }, 50));
}

TEST(RunUntil, DoesNotPumpWhenThePredicateAlreadyHolds)
{
    bool ran = false;
    // A queued callback serves as the probe: ran stays false as long as no events are pumped.
    wxTheApp->CallAfter([&] { ran = true; });
    EXPECT_TRUE(RunUntil([] { return true; }, 1000));
    EXPECT_FALSE(ran);
    // Runs the callback while ran still exists; left queued, it would write through a dangling
    // reference in a later event loop.
    EXPECT_TRUE(RunUntil([&] { return ran; }, 5000));
}

// Inside a dialog's modal loop the pump reuses that loop: the worker's result
// arrives while the dialog stays open.
TEST(RunUntil, WorksInsideAModalDialog)
{
    wxString seenInDialog;
    ExpectDialog("Tovrik - Initialize Token", [&](wxDialog& dialog) {
        auto* status = new wxStaticText(&dialog, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0,
                                        "ID_LBE_NOTIFICATION");
        std::thread worker([status] { status->CallAfter([status] { status->SetLabel("ready"); }); });
        const bool arrived = RunUntil([status] { return status->GetLabel() == "ready"; }, 5000);
        // Joined before the lambda returns, as the destructor of a joinable std::thread ends the
        // program.
        worker.join();
        seenInDialog = arrived && dialog.IsModal() ? status->GetLabel() : wxString("not in time");
        dialog.EndModal(wxID_OK);
    });

    wxDialog dialog(nullptr, wxID_ANY, "Tovrik - Initialize Token");
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(seenInDialog, "ready");
}

}  // namespace
