// The per-test watchdog. A wx timer catches tests that hang in a modal
// dialog or a long pump: it fails the test and cancels the newest modal
// dialog until none is left. A plain thread backs it up for tests stuck
// outside the event loop, where no timer can fire: it ends the program.
#pragma once

#include <wx/timer.h>
#include <wx/string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace guitest {

class Watchdog : private wxTimer {
public:
    // One watchdog lives in main() while the tests run.
    Watchdog();
    ~Watchdog() override;
    static Watchdog& Instance();

    void StartTest();
    void SetTimeout(int timeoutMs);
    void EndTest();
    bool Fired() const { return fired_; }

private:
    void Notify() override;
    void ArmBackstop(int timeoutMs);
    void BackstopLoop();

    int timeoutMs_ = 0;
    bool fired_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool armed_ = false;
    bool quit_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::string stuckTest_;
    std::thread backstop_;

    static Watchdog* instance_;
};

}  // namespace guitest
