/*
 * EntryGate.h - the provider's entries when the process ends.
 *
 * A process may end (exit() on one thread, main returning) while its other
 * threads are inside the provider's entries, or go on calling them. Nothing
 * those entries use is destroyed by the exit: the process-wide objects never
 * are, and the platform layers' state lives through it. But the exit also
 * runs the token's and OpenSSL's clean-up, which free what an entry inside
 * OpenSSL (protecting a cached PIN, drawing random bytes, reading a
 * certificate or a key blob) still uses.
 *
 * So once the exit has begun (lifetime/ProcessExit.h), nothing makes it
 * wait for what cannot come:
 * - an entry of another thread is refused at once (NTE_PROVIDER_DLL_FAIL),
 *   touching nothing, where it would once have been held for ever (a host
 *   that joins its workers at exit would never end);
 * - no PIN window opens: one asked for then, or waited for but not yet
 *   started, is answered at once as its Cancel would answer it, and one
 *   already shown is closed as its close box would close it (the window
 *   thread, UiThread.h);
 * - the exit waits for the entries already inside until the exit's one
 *   deadline, whatever they wait on.
 * The exiting thread itself goes on entering, for the exit handlers that run
 * later, and so does an entry that another entry of the same thread calls.
 */
#ifndef KSP_ENTRY_GATE_H
#define KSP_ENTRY_GATE_H

#include "CallGate.h"

namespace ksp {

class EntryGate {
public:
    // What an entry refused at exit throws, before it has done anything:
    // every entry's catch answers it as NTE_PROVIDER_DLL_FAIL.
    struct Refused {};

    // An entry under way, for its lifetime: every entry holds one (through
    // its EntryFrame). Throws Refused once the exit has begun on another
    // thread.
    class InFlight {
    public:
        InFlight();
        InFlight(const InFlight &) = delete;
        InFlight &operator=(const InFlight &) = delete;

    private:
        lifetime::CallGate::Pass pass_;
    };

    // Registers the exit's two steps, around the token library's own exit
    // handler: the begin, which must run before it (so that the entries of
    // other threads are refused, and no window opens, before the token lets
    // them no further), is registered after the token library has loaded;
    // the wait for the entries inside, which runs after it and before
    // OpenSSL's clean-up, before the token library loads. Both count from
    // one moment, so the two waits never add up.
    static void WaitAtExitBeforeTheTokenLoads();
    static void BeginAtExitOnceTheTokenHasLoaded();
    // A function every entry calls first, on the entering thread: the view
    // that ships holds the end of such a thread while the toolkit starts
    // (StartUpHold.h), since any of them may be the one that ends the
    // process.
    static void CallOnEveryEntry(void (*call)());
    // In a forked child: the parent's entries under way are not the child's.
    void ForgetParent() { gate_.ForgetParent(); }

private:
    static void WaitForTheEntriesInside();

    lifetime::CallGate gate_;
};

} // namespace ksp

#endif
