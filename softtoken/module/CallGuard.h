// What every entry point does around its work: refuse calls before
// C_Initialize, and calls of other threads once the process's exit has begun,
// hold the library lock, pick up changes other processes made (ending the
// sessions of a token initialized anew), answer an injected result instead of
// working, and journal the call.
#pragma once

#include "Library.h"

#include <cstring>
#include <new>
#include <string>

namespace softtoken {

// What a call works on, for its journal line ("slot=1", "session=3"). Kept
// as a number until the line is written, so naming the target in an entry
// point can never throw outside the guard.
struct CallTarget {
    const char* kind = nullptr; // nullptr: the call has no target
    CK_ULONG id = 0;
    std::string text() const;
};

inline CallTarget noTarget() noexcept { return {}; }
inline CallTarget slotTarget(CK_SLOT_ID slotId) noexcept { return {"slot", slotId}; }
inline CallTarget sessionTarget(CK_SESSION_HANDLE handle) noexcept { return {"session", handle}; }

// The result for the exception being handled; call only inside a catch block.
CK_RV resultOfCurrentException() noexcept;

// Marks a call as inside the library for its lifetime and makes its lock the
// one Library::unlocked releases. Constructed and destroyed with the lock held.
class CallInside {
public:
    CallInside(Library& library, std::unique_lock<std::mutex>& lock)
        : library_(library), previous_(Library::heldLock) {
        ++library_.callsInside;
        Library::heldLock = &lock;
    }
    ~CallInside() {
        Library::heldLock = previous_;
        if (--library_.callsInside == 0) library_.callsLeft.notify_all();
    }
    CallInside(const CallInside&) = delete;
    CallInside& operator=(const CallInside&) = delete;

private:
    Library& library_;
    std::unique_lock<std::mutex>* previous_;
};

// True when a result is injected for `function`; spends one use of it.
bool takeInjectedResult(Library& library, const char* function, CK_RV& rv);

// No exception leaves here: a C caller cannot handle one. `onFailure` runs
// under the lock when the call answers anything but CKR_OK, injected results
// included, for calls that must not leave an operation half open.
template <class Body, class OnFailure = void (*)(Library&)>
CK_RV guardedCall(const char* function, CallTarget target, Body&& body,
                  OnFailure&& onFailure = [](Library&) {}) noexcept {
    try {
        Library& library = Library::instance();
        // Refused at once once the exit has begun: as a library no longer
        // initialized, touching nothing (see Library.cpp).
        const lifetime::CallGate::Pass pass(library.gate);
        if (!pass.admitted()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        std::unique_lock<std::mutex> lock(library.mutex);
        if (!library.initialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        library.callsLeft.wait(lock, [&] { return library.forksWaiting == 0; });
        // Leaves with the lock held.
        const CallInside inside(library, lock);
        CK_RV rv = CKR_OK;
        try {
            // A state that went missing or was damaged behind our back stops
            // every call but the one that lets go of the library.
            const bool sound = library.store->refresh();
            if (sound) library.endSessionsOfOldTokens();
            if (!sound && std::strcmp(function, "C_Finalize") != 0) rv = CKR_DEVICE_ERROR;
            else if (!takeInjectedResult(library, function, rv)) rv = body(library);
            if (rv != CKR_OK) onFailure(library);
        } catch (...) {
            rv = resultOfCurrentException();
        }
        library.journal->record(function, target.text(), rv);
        return rv;
    } catch (...) {
        return resultOfCurrentException();
    }
}

} // namespace softtoken
