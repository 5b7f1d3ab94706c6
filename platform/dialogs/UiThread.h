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
 *
 * A child forked from the process has no such thread, and once the toolkit
 * had started before the fork it can have none: it shows no window at all
 * (see UiThread.cpp).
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

// Whether windows go through the user-interface thread: once it has started
// here, and also once it is clear that this process can have none (no
// display, or a toolkit copied by a fork). False while a host's own wx
// application, if there is one, shows them.
bool UiThreadStarted();

} // namespace dlg::wxview

#endif
