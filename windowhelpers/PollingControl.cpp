/*
 * Lets one worker and any number of pausers take turns, with all state behind one mutex and one
 * condition variable for its changes. Both sides wait on that variable, so changes wake all
 * waiters and each tests its own condition again.
 */
#include "PollingControl.h"

PollingControl::PollingControl(std::chrono::milliseconds interval) : interval(interval) {}

bool PollingControl::WorkerEnter()
{
    std::unique_lock lock(mutex);
    // Shutdown also releases a paused worker, but with false and the flag unset, so WorkerLeave
    // belongs only after true.
    changed.wait(lock, [this] { return pauseHolders == 0 || shutdown; });
    if (shutdown)
        return false;
    workerInCall = true;
    return true;
}

void PollingControl::WorkerLeave()
{
    {
        std::lock_guard lock(mutex);
        workerInCall = false;
    }
    changed.notify_all();
}

bool PollingControl::WaitInterval()
{
    std::unique_lock lock(mutex);
    changed.wait_for(lock, interval, [this] { return shutdown; });
    return !shutdown;
}

void PollingControl::Pause()
{
    std::unique_lock lock(mutex);
    // Counting first keeps the worker from entering again while this waits. Called by the worker
    // inside its own call, the wait would never end.
    ++pauseHolders;
    changed.wait(lock, [this] { return !workerInCall; });
}

void PollingControl::Resume()
{
    {
        std::lock_guard lock(mutex);
        if (pauseHolders == 0)
            return;
        --pauseHolders;
    }
    changed.notify_all();
}

bool PollingControl::IsPaused() const
{
    std::lock_guard lock(mutex);
    return pauseHolders > 0;
}

void PollingControl::Shutdown()
{
    {
        std::lock_guard lock(mutex);
        shutdown = true;
    }
    changed.notify_all();
}

bool PollingControl::IsShutdown() const
{
    std::lock_guard lock(mutex);
    return shutdown;
}

void PollingControl::SetInterval(std::chrono::milliseconds value)
{
    std::lock_guard lock(mutex);
    // Nobody is woken: a wait already running keeps its old length.
    interval = value;
}

std::chrono::milliseconds PollingControl::Interval() const
{
    std::lock_guard lock(mutex);
    return interval;
}
