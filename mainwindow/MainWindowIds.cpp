/*
 * Hands out increasing identifiers from an atomic counter starting 1000 above wxID_HIGHEST.
 */
#include "MainWindowIds.h"

#include <wx/defs.h>

#include <atomic>

long NewMainWindowId()
{
    static std::atomic<long> next{wxID_HIGHEST + 1000};
    return next++;
}
