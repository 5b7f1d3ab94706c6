/*
 * UiThread.h - the user-interface thread of a process whose host has no wx
 * application of its own.
 *
 * The toolkit works on the one thread that started it. Started on whichever
 * thread first asks for a window, it would leave every other thread of the
 * process without windows for good. This thread of our own starts it the
 * first time a window is asked for, then runs every piece of window work
 * handed to it, one at a time, while the thread that handed it over waits.
 * It ends, closing a window still open and cleaning the toolkit up, when the
 * library that holds it is unloaded or the process exits; once the exit has
 * begun it starts no window.
 *
 * A child forked from the process has no such thread, and once the toolkit
 * had started before the fork it can have none: it shows no window at all
 * (see UiThread.cpp).
 */
#ifndef TOVRIK_UI_THREAD_H
#define TOVRIK_UI_THREAD_H

#include <functional>

namespace dlg::wxview {

// What became of a piece of window work handed to the thread.
enum class UiWork {
    Done,         // it ran
    NoWindows,    // the toolkit cannot start here (no display, a forked child)
    ProcessEnding // the process's exit has begun: no window opens any more
};

// Runs `work` on the user-interface thread, starting it (and the toolkit)
// the first time, and waits until the work is done; the work may show a
// modal window. Work handed over once the process's exit has begun, or
// still waiting for the thread then, never runs (ProcessEnding): nothing
// makes the exit wait for a window.
UiWork RunOnUiThread(const std::function<void()> &work);

// Whether windows go through the user-interface thread: once it has started
// here, and also once it is clear that this process can have none (no
// display, or a toolkit copied by a fork). False while a host's own wx
// application, if there is one, shows them.
bool UiThreadStarted();

} // namespace dlg::wxview

#endif
