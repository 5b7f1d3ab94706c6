/*
 * ProcessExit.h - the moment a process's exit begins, as a library sees it,
 * and the one bound on what the exit waits for from then on.
 *
 * The exit runs its handlers on the thread that called exit() (or returned
 * from main) while the process's other threads run on. A library learns of
 * the exit as the first of its handlers runs: each handler of ours calls
 * BeginExit first, and the first call marks the exit as begun on its thread.
 * From then on the library keeps one rule: nothing makes the exit wait for
 * what cannot come. Calls of other threads are refused instead of held, no
 * window opens, and every wait for the calls already under way ends at one
 * deadline, counted from that moment, whatever those calls wait on.
 *
 * Each library that links this code has its own copy: the token's exit and
 * the provider's begin as their own handlers run.
 */
#ifndef TOVRIK_PROCESS_EXIT_H
#define TOVRIK_PROCESS_EXIT_H

#include <chrono>

namespace lifetime {

// How long the exit may wait, at most, for what is under way when it
// begins: long enough for any call to finish (a 4096-bit key generation on
// a slow machine), so that only a call that cannot finish makes it wait
// this long. The process then ends without it.
inline constexpr std::chrono::seconds kExitBound{30};

// Marks the process's exit as begun, on this thread, unless it already is.
// Called by an unload's run of the same handlers, it marks nothing: an
// unload is not an exit.
__attribute__((visibility("hidden"))) void BeginExit();
__attribute__((visibility("hidden"))) bool ExitHasBegun();
// Whether this thread is the one running the exit.
__attribute__((visibility("hidden"))) bool OnExitingThread();
// The moment the exit began plus kExitBound; only once it has begun.
__attribute__((visibility("hidden"))) std::chrono::steady_clock::time_point ExitDeadline();

} // namespace lifetime

#endif
