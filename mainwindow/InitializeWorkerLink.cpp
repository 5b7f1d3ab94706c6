/*
 * Connects a worker to a window that may disappear first, and counts unfinished workers for the
 * whole process. A mutex in each link guards its window pointer and active flag, while a global
 * mutex guards the count; the two are never held together.
 */
#include "InitializeWorkerLink.h"

namespace {

// The workers still inside their job, across all links.
std::mutex runningMutex;
std::condition_variable runningChanged;
int running = 0;

}  // namespace

InitializeWorkerLink::InitializeWorkerLink(wxEvtHandler* window) : window(window)
{
    // Counted at construction, so a wait that begins before the worker runs already includes it.
    std::lock_guard<std::mutex> lock(runningMutex);
    ++running;
}

InitializeWorkerLink::~InitializeWorkerLink()
{
    // A worker that never ran is done as well.
    Finished();
}

bool InitializeWorkerLink::Post(wxEvent* event)
{
    // Held while queueing, so once Detach() has returned no Post() can still be using the window.
    std::lock_guard<std::mutex> lock(mutex);
    if (window == nullptr) {
        delete event;
        return false;
    }
    wxQueueEvent(window, event);
    return true;
}

void InitializeWorkerLink::Detach()
{
    std::lock_guard<std::mutex> lock(mutex);
    window = nullptr;
}

void InitializeWorkerLink::Finished()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Lets the count drop once per link, although the destructor calls this again.
        if (!active)
            return;
        active = false;
    }
    finished.notify_all();
    {
        std::lock_guard<std::mutex> lock(runningMutex);
        --running;
    }
    runningChanged.notify_all();
}

bool InitializeWorkerLink::IsActive() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return active;
}

bool InitializeWorkerLink::WaitUntilFinished(std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers spurious wake-ups and a worker that finished before the wait began.
    return finished.wait_for(lock, limit, [this] { return !active; });
}

void InitializeWorkerLink::WaitForAllWorkers()
{
    std::unique_lock<std::mutex> lock(runningMutex);
    runningChanged.wait(lock, [] { return running == 0; });
}
