#include "ProcessObjects.h"

#include <pthread.h>

#include "LoginDialog.h"

namespace ksp {

namespace {

ProcessObjects *objects = nullptr;

// A forked child has only the thread that forked. Whatever the parent's
// other threads held at that moment (a login across its PIN window, a
// provider handle across an entry, a log line) stays held in the child's
// copy for ever, and whatever they counted stays counted: each object lets
// go of the parent's share, and the child starts on its own, with the
// parent's provider handles no longer valid and its PIN cache empty. Only
// what cannot wait happens here (no lock is waited for, no file or token is
// touched); the PKCS#11 library is initialized again at the child's first
// use. (The window thread does the same for itself: UiThread.cpp.)
void ForgetTheParent() {
    MoveToNextProcessGeneration();
    objects->entries.ForgetParent();
    DebugClass::ForgetParent();
    objects->library.ForgetParent();
    objects->pinManager.ForgetParent();
    objects->providerCache.ForgetParent();
    objects->tokenLogins.ForgetParent();
}

} // namespace

ProcessObjects &Process() {
    // Deliberately never destroyed: entries may still run on other threads
    // while the process exits, and the PKCS#11 library is never finalized.
    static ProcessObjects *built = [] {
        RegisterSelectCardTemplate();
        RegisterLoginTemplate();
        // The exit's steps go around the token library's own (the library
        // loads it as its objects are built): see EntryGate.h.
        EntryGate::WaitAtExitBeforeTheTokenLoads();
        objects = new ProcessObjects;
        pthread_atfork(nullptr, nullptr, &ForgetTheParent);
        EntryGate::BeginAtExitOnceTheTokenHasLoaded();
        return objects;
    }();
    return *built;
}

DebugClass &EntryLog() { return Process().entryLog; }
DebugClass &InternalLog() { return Process().internalLog; }
DebugClass &DialogLog() { return Process().dialogLog; }

} // namespace ksp
