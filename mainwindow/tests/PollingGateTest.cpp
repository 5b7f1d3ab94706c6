/*
 * Tests the gate that keeps a polling worker's library calls apart from a thread that needs the
 * library to itself. The worker brackets each call with WorkerEnter and WorkerLeave, and the other
 * side holds the gate with Pause and Resume or with a scoped PollingPause. WorkerEnter blocks
 * while a pause is held and returns false after Shutdown, which ends the worker's loop. Blocking
 * is shown by a short wait that must time out, followed by a long one that must succeed.
 */
#include "PollingControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A worker that keeps calling a pretend library through the gate, and a
// pauser that must never see it inside a call.
TEST(PollingControl, PauserNeverOverlapsAWorkerCall)
{
    PollingControl gate(0ms);
    std::atomic<bool> inCall{false};
    std::atomic<int> calls{0};
    std::atomic<int> overlaps{0};
    std::thread worker([&] {
        while (gate.WorkerEnter()) {
            inCall = true;
            std::this_thread::yield();
            ++calls;
            inCall = false;
            gate.WorkerLeave();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const int callsBefore = calls;
        {
            PollingPause hold(gate);
            // Read twice with a yield between, to catch a worker still inside when the pause began
            // as well as one that slips in later.
            if (inCall)
                ++overlaps;
            std::this_thread::yield();
            if (inCall)
                ++overlaps;
        }
        // On a loaded machine the pauser could win the gate every time and
        // the worker never run; let it make a call before the next pause.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (calls == callsBefore && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    gate.Shutdown();
    worker.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(calls.load(), 0);
}

TEST(PollingControl, PauseWaitsForTheCallInProgress)
{
    PollingControl gate;
    std::promise<void> entered, release;
    std::thread worker([&] {
        ASSERT_TRUE(gate.WorkerEnter());
        entered.set_value();
        release.get_future().wait();
        gate.WorkerLeave();
    });
    entered.get_future().wait();
    // Runs on its own thread because Pause has to block here: the worker stays between enter and
    // leave until release is set.
    auto paused = std::async(std::launch::async, [&] { gate.Pause(); });
    EXPECT_EQ(paused.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(paused.wait_for(5s), std::future_status::ready);
    worker.join();
    EXPECT_TRUE(gate.IsPaused());
}

TEST(PollingControl, PausesNestAndExtraResumesDoNothing)
{
    PollingControl gate;
    gate.Resume();  // nothing held: no effect
    EXPECT_FALSE(gate.IsPaused());
    gate.Pause();
    gate.Pause();
    gate.Resume();
    // Two pauses are undone one by one, so after the first resume one is still held.
    EXPECT_TRUE(gate.IsPaused());
    gate.Resume();
    EXPECT_FALSE(gate.IsPaused());
    gate.Resume();
    EXPECT_FALSE(gate.IsPaused());
}

TEST(PollingControl, WorkerHeldByAPauseEntersAfterResume)
{
    PollingControl gate;
    gate.Pause();
    auto entered = std::async(std::launch::async, [&] {
        const bool ok = gate.WorkerEnter();
        if (ok)
            gate.WorkerLeave();
        return ok;
    });
    EXPECT_EQ(entered.wait_for(50ms), std::future_status::timeout);
    gate.Resume();
    ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(entered.get());
}

TEST(PollingControl, ShutdownReleasesAHeldOrSleepingWorker)
{
    PollingControl gate(std::chrono::hours(1));
    gate.Pause();
    // The pause holds WorkerEnter and the one-hour interval holds WaitInterval, so a return within
    // five seconds can only come from Shutdown.
    auto held = std::async(std::launch::async, [&] { return gate.WorkerEnter(); });
    auto sleeping = std::async(std::launch::async, [&] { return gate.WaitInterval(); });
    gate.Shutdown();
    ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(sleeping.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(held.get());
    EXPECT_FALSE(sleeping.get());
}

}  // namespace
