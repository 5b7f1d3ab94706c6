#include "EntryGate.h"

#include <atomic>
#include <chrono>
#include <new>

#include "BeforeOpenSslCleanup.h"
#include "ForkChild.h"
#include "ProcessObjects.h"

namespace ksp {

namespace {

// Long enough for any entry under way to finish (a 4096-bit key generation
// on a slow machine); only an entry that cannot finish makes the exit wait
// this long.
constexpr auto kExitWaitForEntries = std::chrono::seconds(30);

// The entries of the exiting thread itself, which the exit cannot wait for.
thread_local int ownEntries = 0;

std::atomic<void (*)()> everyEntry{nullptr};

} // namespace

EntryGate::InFlight::InFlight() {
    if (void (*call)() = everyEntry.load())
        call();
    Process().entries.Enter();
}

EntryGate::InFlight::~InFlight() { Process().entries.Leave(); }

void EntryGate::Enter() {
    std::unique_lock<std::mutex> guard(lock_);
    // An entry that another entry of this thread calls (an import finalizes
    // its key) goes on: holding it back would only hold back the exit.
    changed_.wait(guard, [this] {
        return exitingThread_ == std::thread::id() || exitingThread_ == std::this_thread::get_id() ||
               ownEntries > 0;
    });
    ++inside_;
    ++ownEntries;
}

void EntryGate::Leave() {
    std::lock_guard<std::mutex> guard(lock_);
    --inside_;
    --ownEntries;
    changed_.notify_all();
}

void EntryGate::Close() {
    std::unique_lock<std::mutex> guard(lock_);
    exitingThread_ = std::this_thread::get_id();
    changed_.wait_for(guard, kExitWaitForEntries, [this] { return inside_ == ownEntries; });
}

void EntryGate::CallOnEveryEntry(void (*call)()) { everyEntry.store(call); }

void EntryGate::HoldAtExit() {
    lifetime::RunBeforeOpenSslCleanup([] { Process().entries.Close(); });
}

void EntryGate::ForgetParent() {
    LockWasFreeAtFork(lock_);
    new (&changed_) std::condition_variable; // the old one may count the parent's waiters
    inside_ = ownEntries;
    exitingThread_ = std::thread::id();
}

} // namespace ksp
