#include "CallGate.h"

#include <new>

#include "ProcessExit.h"

namespace lifetime {

namespace {
// This thread's calls under way in the library: the exit never waits for
// the exiting thread's own, and a nested call of a thread already inside
// goes on.
thread_local int ownCalls = 0;
} // namespace

bool CallGate::Enter() {
    std::lock_guard<std::mutex> guard(lock_);
    // Read under the lock: a call that finds the exit not yet begun is
    // counted before the exit, which takes the lock after marking its
    // beginning, looks at the count.
    if (ExitHasBegun() && ownCalls == 0 && !OnExitingThread())
        return false;
    ++inside_;
    ++ownCalls;
    return true;
}

void CallGate::Leave() {
    std::lock_guard<std::mutex> guard(lock_);
    --inside_;
    --ownCalls;
    left_.notify_all();
}

void CallGate::WaitForOtherThreadsCalls() {
    std::unique_lock<std::mutex> guard(lock_);
    left_.wait_until(guard, ExitDeadline(), [this] { return inside_ == ownCalls; });
}

void CallGate::ForgetParent() {
    // Whoever held the lock, or waited on the condition variable, at the
    // fork is not in the child: both start anew (the old ones are left as
    // they are rather than destroyed under those waiters).
    new (&lock_) std::mutex;
    new (&left_) std::condition_variable;
    inside_ = ownCalls;
}

} // namespace lifetime
