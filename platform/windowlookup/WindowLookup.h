#ifndef TOVRIK_PLATFORM_WINDOWLOOKUP_H
#define TOVRIK_PLATFORM_WINDOWLOOKUP_H

#include <optional>
#include <string>

namespace tovrik {

// An X11 window id.
using WindowRef = unsigned long;

// Finds a top-level window of the current X display whose caption equals
// the given UTF-8 text exactly (case-sensitive). Hidden windows count too.
// Without an X display nothing is found.
std::optional<WindowRef> FindTopLevelWindowByCaption(const std::string& caption);

// Maps, raises and asks the window manager to activate the window; does not
// wait for any of it to happen.
void RestoreAndShowAsync(WindowRef window);

// Whether a notification-area icon of the process pid sits in a
// notification area: an embeddable window (_XEMBED_INFO) of that process
// (_NET_WM_PID) that has been taken out of the root window into another
// window. Without an X display: false.
bool HasEmbeddedIconOf(unsigned long pid);

}  // namespace tovrik

#endif
