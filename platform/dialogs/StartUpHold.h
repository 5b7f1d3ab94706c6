/*
 * StartUpHold.h - holds a thread's end, and so the process's exit when that
 * thread ends the process, while the window thread starts the toolkit; and
 * keeps a start-up from beginning once the exit has.
 *
 * The toolkit and the libraries it loads (the display's GL driver among
 * them) register exit handlers of their own as they start: static objects'
 * destructors, caches freed at exit. Exit handlers run in the reverse order
 * of their registration, so an exit that begins during the start-up runs
 * those handlers first, on the exiting thread, while the window thread
 * still starts the toolkit with what they free. No exit handler of ours
 * can come before them. What comes before every exit handler is the
 * exiting thread's own thread-exit destructors: a thread that loaded the
 * provider, entered it or asked it for a window is given some. By the time
 * they let the exit go on, the window thread has registered its stop after
 * the toolkit's handlers, so that stop runs first. (A thread that never used
 * the provider is held by nothing: its exit is safe before the toolkit
 * registers its first handler, when the stop registered as the window was
 * asked for runs first.)
 *
 * Two robust mutexes, never freed, do it:
 * - "under way": the window thread holds it while the toolkit starts. Each
 *   held thread, as it ends, takes it and lets it go again: it waits while
 *   a start-up is under way, and never for anything else.
 * - "barred": no start-up begins without it, and the window thread keeps it
 *   while the toolkit starts. Each held thread, as it ends, takes it if it
 *   is free, without waiting, and keeps it: before and again after it
 *   waited on "under way". A thread that ends lets go of it by ending (the
 *   mutex is robust); the exiting thread goes on living through the exit's
 *   handlers and keeps it, so that no start-up begins during the exit.
 *   Other threads still end meanwhile: a host that joins its workers at
 *   exit is never kept waiting.
 *
 * The destructors must outlive the library: a thread may end, or the
 * process exit, after the provider was unloaded, and a destructor of the
 * library would also keep the library from being unloaded at all while
 * the thread lives. So they are the C library's own mutex functions.
 */
#ifndef TOVRIK_START_UP_HOLD_H
#define TOVRIK_START_UP_HOLD_H

#include <functional>

namespace dlg::wxview {

// Makes the end of this thread (and the process's exit, when this thread
// runs it) wait while the toolkit starts, and the exit, when this thread
// runs it, bar start-ups from then on. Once per thread is enough.
void HoldThisThreadsEndDuringStartUp();

// The window thread, before it starts the toolkit: takes the hold, unless
// `stopping` answers true first (the thread is being stopped, or an exiting
// thread bars start-ups and the exit goes on to stop it). True when it has
// the hold.
bool TakeStartUpHold(const std::function<bool()> &stopping);
// Once the toolkit has started and the thread's stop is registered.
void ReleaseStartUpHold();

// In a forked child, which has neither the window thread nor the threads
// that were ending: a free hold.
void ForgetTheParentsHold();

} // namespace dlg::wxview

#endif
