#ifndef TOVRIK_MAINWINDOW_INITIALIZEWORKERLINK_H
#define TOVRIK_MAINWINDOW_INITIALIZEWORKERLINK_H

#include <wx/event.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

// What an initialization worker and its window share. The window may go
// before the worker is done (a close that cannot be refused stops waiting),
// so the worker never holds the window itself: it posts its outcome through
// the link, which the window detaches when it goes. Every link counts as a
// running worker until Finished(), so the application can keep the library
// alive (no C_Finalize) until the last worker has left it.
class InitializeWorkerLink {
public:
    explicit InitializeWorkerLink(wxEvtHandler* window);
    ~InitializeWorkerLink();
    InitializeWorkerLink(const InitializeWorkerLink&) = delete;
    InitializeWorkerLink& operator=(const InitializeWorkerLink&) = delete;

    // Queues event to the window and returns true; when the window has
    // gone, deletes the event and returns false.
    bool Post(wxEvent* event);
    // The window is going: nothing is posted to it from now on.
    void Detach();

    // The worker's last step: it no longer uses the library or the link's
    // window. Safe to call more than once.
    void Finished();
    bool IsActive() const;
    // Waits until Finished() or until limit has passed; true when finished.
    bool WaitUntilFinished(std::chrono::milliseconds limit) const;

    // Blocks until every worker that has a link has finished: called before
    // the library is finalized.
    static void WaitForAllWorkers();

private:
    mutable std::mutex mutex;
    mutable std::condition_variable finished;
    wxEvtHandler* window;
    bool active = true;
};

#endif
