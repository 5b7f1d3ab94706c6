#include "StartUpHold.h"

#include <cerrno>
#include <chrono>
#include <cxxabi.h>
#include <pthread.h>
#include <thread>

namespace dlg::wxview {

namespace {

void InitializeRobust(pthread_mutex_t *mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

pthread_mutex_t *MadeRobust() {
    auto *made = new pthread_mutex_t; // never freed: see StartUpHold.h
    InitializeRobust(made);
    return made;
}

pthread_mutex_t *UnderWay() {
    static pthread_mutex_t *const mutex = MadeRobust();
    return mutex;
}

pthread_mutex_t *Barred() {
    static pthread_mutex_t *const mutex = MadeRobust();
    return mutex;
}

// Whether a lock call handed this thread the mutex; one a thread ended
// holding (as they do) is made whole again.
bool Taken(pthread_mutex_t *mutex, int result) {
    if (result == EOWNERDEAD)
        pthread_mutex_consistent(mutex);
    return result == 0 || result == EOWNERDEAD;
}

// One of the C library's mutex functions as this thread's destructor
// (through the one function type that may stand for any other), counted
// against the library that holds it, which is never unloaded.
void AtThreadEnd(int (*function)(pthread_mutex_t *), pthread_mutex_t *mutex) {
    const auto destructor = reinterpret_cast<void (*)(void *)>(reinterpret_cast<void (*)()>(function));
    __cxxabiv1::__cxa_thread_atexit(destructor, mutex, reinterpret_cast<void *>(destructor));
}

thread_local bool endHeld = false;

// How often the window thread, kept from starting, looks whether it is
// being stopped.
constexpr auto kStopCheck = std::chrono::milliseconds(50);

} // namespace

void HoldThisThreadsEndDuringStartUp() {
    if (endHeld)
        return;
    endHeld = true;
    // They run in this order: take "barred" if it is free; wait while a
    // start-up is under way (one that holds "barred" holds "under way"
    // too); take "barred" once more, now that a start-up under way, or a
    // thread that took it as it ended, has let it go. Thread-exit
    // destructors run newest first, so they are registered the other way
    // round.
    AtThreadEnd(&pthread_mutex_trylock, Barred());
    AtThreadEnd(&pthread_mutex_unlock, UnderWay());
    AtThreadEnd(&pthread_mutex_lock, UnderWay());
    AtThreadEnd(&pthread_mutex_trylock, Barred());
}

bool TakeStartUpHold(const std::function<bool()> &stopping) {
    for (;;) {
        // "Under way" first: a thread that ends and finds "barred" taken
        // by this one then waits until the start-up is over.
        if (!Taken(UnderWay(), pthread_mutex_lock(UnderWay())))
            return false;
        if (Taken(Barred(), pthread_mutex_trylock(Barred()))) {
            if (!stopping())
                return true;
            ReleaseStartUpHold();
            return false;
        }
        // An exiting thread bars start-ups: ending threads are not kept
        // waiting meanwhile.
        pthread_mutex_unlock(UnderWay());
        if (stopping())
            return false;
        std::this_thread::sleep_for(kStopCheck);
    }
}

void ReleaseStartUpHold() {
    // "Barred" first: a thread that ends once "under way" is free finds it
    // free as well, and keeps it if it is the exiting thread.
    pthread_mutex_unlock(Barred());
    pthread_mutex_unlock(UnderWay());
}

void ForgetTheParentsHold() {
    InitializeRobust(UnderWay());
    InitializeRobust(Barred());
}

} // namespace dlg::wxview
