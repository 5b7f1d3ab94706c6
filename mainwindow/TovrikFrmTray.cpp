// Hiding the main window in the notification area when it is minimized, and
// bringing it back.
#include <wx/taskbar.h>

#include <unistd.h>

#include "MySystemTrayIcon.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"
#include "WindowLookup.h"

void TovrikFrm::OnIconize(wxIconizeEvent& event)
{
    // Showing before hiding takes the window off the screen and the task
    // bar in one go, whatever state the window manager left it in; only the
    // notification-area icon remains to bring it back. A desktop without a
    // notification area would leave no way back, so there the window just
    // minimizes.
    if (event.IsIconized() && settings != nullptr && settings->GetIsMinimizeToTray() &&
        HasNotificationArea()) {
        Show(true);
        Show(false);
    }
    event.Skip();
}

bool TovrikFrm::HasNotificationArea() const
{
    // A notification area may be there and still not have taken our icon.
    return trayIcon != nullptr && trayIcon->IsIconInstalled() && wxTaskBarIcon::IsAvailable() &&
           tovrik::HasEmbeddedIconOf(static_cast<unsigned long>(getpid()));
}

bool TovrikFrm::Show(bool show)
{
    // The toolkit forgets a hidden window's maximized state; the roads that
    // bring it back need it.
    if (!show && IsShown())
        maximizedWhenHidden = IsMaximized();
    return wxFrame::Show(show);
}

void TovrikFrm::ShowRestored()
{
    const bool wasMaximized = IsShown() ? IsMaximized() : maximizedWhenHidden;
    // The toolkit maps a window again in the state it was hidden in: one
    // hidden while minimized would come back minimized, and OnIconize would
    // hide it once more. Leaving the minimized state first brings it back at
    // the first request.
    if (!IsShown() || IsIconized())
        Iconize(false);
    Show(true);
    Maximize(wasMaximized);
}
