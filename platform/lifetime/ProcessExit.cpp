/*
 * Stores the exiting thread and a deadline 30 seconds ahead at the first BeginExit, then sets a
 * flag, which OnExitingThread tests before it reads the stored thread.
 */
#include "ProcessExit.h"

#include <atomic>
#include <thread>

#include "KeptThroughExit.h"

namespace lifetime {

namespace {

// Written once, by the exiting thread, before `begun` publishes them.
std::thread::id exitingThread;
std::chrono::steady_clock::time_point deadline;
std::atomic<bool> begun{false};

} // namespace

void BeginExit() {
    // A later handler's call returns here, so the deadline is not pushed back.
    if (BeingUnloaded() || begun.load())
        return;
    exitingThread = std::this_thread::get_id();
    deadline = std::chrono::steady_clock::now() + kExitBound;
    begun.store(true);
}

bool ExitHasBegun() { return begun.load(); }

bool OnExitingThread() { return begun.load() && exitingThread == std::this_thread::get_id(); }

std::chrono::steady_clock::time_point ExitDeadline() { return deadline; }

} // namespace lifetime
