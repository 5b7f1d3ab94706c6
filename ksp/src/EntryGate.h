/*
 * EntryGate.h - the provider's entries when the process ends.
 *
 * A process may end (exit() on one thread, main returning) while its other
 * threads are inside the provider's entries. Nothing those entries use is
 * destroyed by the exit: the process-wide objects never are, and the
 * platform layers' state lives through it. But the exit also runs OpenSSL's
 * clean-up, which frees what an entry inside OpenSSL (protecting a cached
 * PIN, drawing random bytes, reading a certificate or a key blob) still
 * uses. So the exit first lets no entry of another thread in any more and
 * waits, bounded, for the entries under way to leave; the threads it holds
 * back wait until the process is gone. The exiting thread itself goes on
 * entering, for the exit handlers that run later.
 *
 * An entry waiting for a person at a PIN window leaves too: the window
 * thread's stop, which runs earlier in the exit, closes the window as its
 * close box would.
 */
#ifndef KSP_ENTRY_GATE_H
#define KSP_ENTRY_GATE_H

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ksp {

class EntryGate {
public:
    // An entry under way, for its lifetime: every entry holds one (through
    // its EntryFrame). Waits for ever once the exit has begun on another
    // thread.
    class InFlight {
    public:
        InFlight();
        ~InFlight();
        InFlight(const InFlight &) = delete;
        InFlight &operator=(const InFlight &) = delete;
    };

    // Registers the exit's hold on the entries; called once, as the library
    // loads.
    static void HoldAtExit();
    // A function every entry calls first, on the entering thread: the view
    // that ships holds the end of such a thread while the toolkit starts
    // (StartUpHold.h), since any of them may be the one that ends the
    // process.
    static void CallOnEveryEntry(void (*call)());
    // In a forked child: the parent's entries under way are not the child's.
    void ForgetParent();

private:
    void Enter();
    void Leave();
    void Close();

    std::mutex lock_;
    std::condition_variable changed_;
    int inside_ = 0;
    std::thread::id exitingThread_; // none until the exit has begun
};

} // namespace ksp

#endif
