#include "StartUpHold.h"

#include <cerrno>
#include <ctime>
#include <cxxabi.h>
#include <pthread.h>

namespace dlg::wxview {

namespace {

void InitializeRobust(pthread_mutex_t *mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

pthread_mutex_t *Hold() {
    static pthread_mutex_t *const hold = [] {
        auto *made = new pthread_mutex_t; // never freed: see StartUpHold.h
        InitializeRobust(made);
        return made;
    }();
    return hold;
}

thread_local bool endHeld = false;

// How often the window thread, waiting for the hold, looks whether it is
// being stopped.
constexpr long kStopCheckNanoseconds = 50'000'000;

} // namespace

void HoldThisThreadsEndDuringStartUp() {
    if (endHeld)
        return;
    endHeld = true;
    // The C library's lock as the destructor (through the one function type
    // that may stand for any other), counted against the library that holds
    // it, which is never unloaded.
    const auto lock = reinterpret_cast<void (*)(void *)>(reinterpret_cast<void (*)()>(&pthread_mutex_lock));
    __cxxabiv1::__cxa_thread_atexit(lock, Hold(), reinterpret_cast<void *>(lock));
}

bool TakeStartUpHold(const std::function<bool()> &stopping) {
    for (;;) {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += kStopCheckNanoseconds;
        if (until.tv_nsec >= 1'000'000'000) {
            until.tv_nsec -= 1'000'000'000;
            ++until.tv_sec;
        }
        const int taken = pthread_mutex_timedlock(Hold(), &until);
        if (taken == EOWNERDEAD) // a thread ended holding it, as they do
            pthread_mutex_consistent(Hold());
        if (taken == 0 || taken == EOWNERDEAD) {
            if (!stopping())
                return true;
            pthread_mutex_unlock(Hold());
            return false;
        }
        if (stopping())
            return false;
    }
}

void ReleaseStartUpHold() { pthread_mutex_unlock(Hold()); }

void ForgetTheParentsHold() { InitializeRobust(Hold()); }

} // namespace dlg::wxview
