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
 * library that holds it is unloaded or the process exits.
 */
#ifndef TOVRIK_UI_THREAD_H
#define TOVRIK_UI_THREAD_H

#include <functional>

namespace dlg::wxview {

// Runs `work` on the user-interface thread, starting it (and the toolkit)
// the first time, and waits until the work is done; the work may show a
// modal window. Answers false without running it when the toolkit cannot
// start here (no display) or the thread is ending.
bool RunOnUiThread(const std::function<void()> &work);

// Whether this process's wx application is the one the user-interface
// thread started (as opposed to one of the host's own).
bool UiThreadStarted();

} // namespace dlg::wxview

#endif
