/*
 * CallGate.h - the calls a library has under way, as the process's exit
 * sees them.
 *
 * Every call into the library passes the gate for its lifetime. Once the
 * exit has begun (ProcessExit.h), a call of another thread is refused at
 * the gate, at once: it must answer without touching anything, since the
 * exit goes on to free what the library's work uses (OpenSSL's clean-up
 * runs next). The exiting thread itself goes on calling, for the exit
 * handlers that run later, and so does a call that another call of the
 * same thread makes. The exit, for its part, waits for the calls already
 * inside to leave, until the exit's one deadline.
 *
 * Passing the gate never waits behind a call: its lock is held for a count
 * and never across a call's work.
 *
 * One gate per library: a thread's own calls are counted per library.
 */
#ifndef TOVRIK_CALL_GATE_H
#define TOVRIK_CALL_GATE_H

#include <condition_variable>
#include <mutex>

namespace lifetime {

class CallGate {
public:
    // A call under way, for its lifetime. Test `admitted()` first: a
    // refused call must answer at once, touching nothing.
    class Pass {
    public:
        explicit Pass(CallGate &gate) : gate_(gate), admitted_(gate.Enter()) {}
        ~Pass() {
            if (admitted_)
                gate_.Leave();
        }
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;
        bool admitted() const { return admitted_; }

    private:
        CallGate &gate_;
        bool admitted_;
    };

    // On the exiting thread, once the exit has begun: waits until the calls
    // of other threads have left, or until the exit's deadline.
    __attribute__((visibility("hidden"))) void WaitForOtherThreadsCalls();
    // In a forked child: the parent's calls under way are not the child's.
    __attribute__((visibility("hidden"))) void ForgetParent();

private:
    __attribute__((visibility("hidden"))) bool Enter();
    __attribute__((visibility("hidden"))) void Leave();

    std::mutex lock_;
    std::condition_variable left_;
    int inside_ = 0;
};

} // namespace lifetime

#endif
