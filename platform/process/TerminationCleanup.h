#ifndef TOVRIK_PLATFORM_TERMINATIONCLEANUP_H
#define TOVRIK_PLATFORM_TERMINATIONCLEANUP_H

#include <string>
#include <vector>

namespace tovrik {

// Files that must not outlive the process, such as a per-user lock or a
// socket that tells later starts this one runs. When a termination signal
// (SIGTERM, SIGINT, SIGHUP) ends the process, they are removed first.
//
// The signal ends the process at once, as it would without this: the
// handler only unlinks the files and raises the signal again with its
// default action, so the parent sees the process ended by that signal. Both
// are safe in a signal handler, whichever thread it interrupts; running the
// program's own exit road instead would need the interface thread, which
// may be waiting inside a token call or a dialog when the signal comes.
//
// Each call replaces the earlier list; an empty list removes nothing (for a
// process that has let go of the files and must not remove what another
// process may have made there since). The handlers are installed on the
// first call. Paths longer than the system's limit are ignored.
void RemoveOnTermination(const std::vector<std::string>& paths);

}  // namespace tovrik

#endif
