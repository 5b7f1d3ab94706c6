// Hiding the main window in the notification area when it is minimized.
#include "MySystemTrayIcon.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

void TovrikFrm::OnIconize(wxIconizeEvent& event)
{
    // Showing before hiding takes the window off the screen and the task
    // bar in one go, whatever state the window manager left it in; only the
    // notification-area icon remains to bring it back.
    if (event.IsIconized() && settings != nullptr && settings->GetIsMinimizeToTray()) {
        Show(true);
        Show(false);
    }
    event.Skip();
}

void TovrikFrm::ShowRestored()
{
    const bool wasMaximized = IsMaximized();
    Show(true);
    // Un-maximizing does not bring a minimized window back on every
    // platform, so a minimized one is restored explicitly.
    if (IsIconized())
        Iconize(false);
    Maximize(wasMaximized);
}
