/*
 * Remembers the last value the writer accepted, so repeated calls write nothing. The writer runs
 * with the mutex held and must not call back into this class.
 */
#include "PropagationSignal.h"

PropagationSignal::PropagationSignal(bool enabled, Writer writer)
    : enabled(enabled), writer(std::move(writer))
{
}

void PropagationSignal::Signal(bool resume)
{
    if (!enabled)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (resume) {
        if (!resumed && writer(kResume) == 0)
            resumed = true;
        return;
    }
    if (resumed && writer(kHold) != 0)
        return;
    resumed = false;
}

bool PropagationSignal::Resumed() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return resumed;
}
