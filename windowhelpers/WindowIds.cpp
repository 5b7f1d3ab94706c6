/*
 * Hands out increasing identifiers from one atomic counter, so concurrent calls get different
 * values.
 */
#include "WindowIds.h"

#include <wx/defs.h>

#include <atomic>

long NewWindowId()
{
    static std::atomic<long> next{wxID_HIGHEST + 1000};
    return next++;
}
