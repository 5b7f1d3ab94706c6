#ifndef TOVRIK_WINDOWHELPERS_POLLINGCONTROL_H
#define TOVRIK_WINDOWHELPERS_POLLINGCONTROL_H

#include <chrono>
#include <condition_variable>
#include <mutex>

// The gate between the polling worker and everyone else who talks to the
// token library. The worker enters the gate around each library call; a
// pauser registers first and then waits until the worker is outside, so no
// worker call can slip in between the check and the pause. Pauses nest:
// each Pause is matched by one Resume, and a Resume with no pause held does
// nothing. The gate also carries the worker's poll interval and its stop
// request, so a stopped worker never sleeps out a whole interval.
class PollingControl {
public:
    explicit PollingControl(std::chrono::milliseconds interval = std::chrono::milliseconds(250));

    // Worker side.
    bool WorkerEnter();  // false once shut down
    void WorkerLeave();
    bool WaitInterval();  // sleeps one interval; false once shut down

    // Pauser side.
    void Pause();
    void Resume();
    bool IsPaused() const;

    void Shutdown();
    bool IsShutdown() const;

    void SetInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds Interval() const;

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool workerInCall = false;
    int pauseHolders = 0;
    bool shutdown = false;
    std::chrono::milliseconds interval;
};

// Holds a pause for one scope.
class PollingPause {
public:
    explicit PollingPause(PollingControl& gate) : gate(gate) { gate.Pause(); }
    ~PollingPause() { gate.Resume(); }
    PollingPause(const PollingPause&) = delete;
    PollingPause& operator=(const PollingPause&) = delete;

private:
    PollingControl& gate;
};

#endif
