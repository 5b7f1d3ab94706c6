#ifndef TOVRIK_MAINWINDOW_MYSYSTEMTRAYICON_H
#define TOVRIK_MAINWINDOW_MYSYSTEMTRAYICON_H

#include <wx/menu.h>
#include <wx/taskbar.h>

class TovrikFrm;

// The utility's icon in the notification area. It lives as long as the main
// window and is the way back to a window hidden by minimizing; its menu
// restores the window or ends the utility.
class MySystemTrayIcon : public wxTaskBarIcon {
public:
    // Menu identifiers, handed out at start-up like the window's own.
    static const long ID_MNU_TRAY_RESTORE;
    static const long ID_MNU_TRAY_EXIT;

    // frame may be null; the icon then does nothing with its events.
    explicit MySystemTrayIcon(TovrikFrm* frame);
    ~MySystemTrayIcon() override = default;

    // The toolkit shows this menu on the icon's context click and deletes it
    // afterwards. Public so that the menu can be inspected without a click.
    wxMenu* CreatePopupMenu() override;

    void OnLeftDoubleClick(wxTaskBarIconEvent& event);
    void OnMenuRestore(wxCommandEvent& event);
    void OnMenuExit(wxCommandEvent& event);

    TovrikFrm* frame;

private:
    void RestoreFrame();

    wxDECLARE_EVENT_TABLE();
};

#endif
