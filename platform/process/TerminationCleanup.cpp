#include "TerminationCleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace tovrik {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kMaxPaths = 4;

// Read by the handler: plain storage it can use without allocating, and a
// count published after the texts are in place (a handler that interrupts a
// change sees the shorter list, never a half-written path).
char paths[kMaxPaths][PATH_MAX];
std::atomic<int> pathCount{0};
static_assert(std::atomic<int>::is_always_lock_free);

std::mutex changeMutex;
bool installed = false;

void RemoveAndReraise(int signal)
{
    const int count = pathCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        unlink(paths[i]);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    raise(signal);
}

}  // namespace

void RemoveOnTermination(const std::vector<std::string>& list)
{
    std::lock_guard lock(changeMutex);
    pathCount.store(0, std::memory_order_release);
    int count = 0;
    for (const std::string& path : list) {
        if (count == kMaxPaths || path.empty() || path.size() >= PATH_MAX)
            continue;
        std::memcpy(paths[count], path.c_str(), path.size() + 1);
        ++count;
    }
    pathCount.store(count, std::memory_order_release);
    if (installed)
        return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = RemoveAndReraise;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    // A signal whose default was ignored when the program started (a shell
    // started it in the background with SIGINT ignored) stays ignored.
    for (int signal : kSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace tovrik
