// For the child handlers of a fork (pthread_atfork). A forked child has only
// the thread that forked, but a lock that another thread of the parent held
// at that moment stays held in the child's copy of memory, and nothing in the
// child will ever let go of it.
#pragma once

#include <new>

// Answers whether `lock` was free at the fork, so that what it guards is
// whole; leaves it free either way (a fresh lock in place of a held one).
template <class Lock>
bool LockWasFreeAtFork(Lock &lock) {
    if (lock.try_lock()) {
        lock.unlock();
        return true;
    }
    new (&lock) Lock;
    return false;
}
