// The notification-area icon of the main window.
#include "MySystemTrayIcon.h"

#include <wx/intl.h>

#include "ImageResources.h"
#include "WindowIds.h"
#include "TovrikFrm.h"

// The identifiers come before the event table, which reads them while the
// program starts.
const long MySystemTrayIcon::ID_MNU_TRAY_RESTORE = NewWindowId();
const long MySystemTrayIcon::ID_MNU_TRAY_EXIT = NewWindowId();

wxBEGIN_EVENT_TABLE(MySystemTrayIcon, wxTaskBarIcon)
    EVT_TASKBAR_LEFT_DCLICK(MySystemTrayIcon::OnLeftDoubleClick)
    EVT_MENU(MySystemTrayIcon::ID_MNU_TRAY_RESTORE, MySystemTrayIcon::OnMenuRestore)
    EVT_MENU(MySystemTrayIcon::ID_MNU_TRAY_EXIT, MySystemTrayIcon::OnMenuExit)
wxEND_EVENT_TABLE()

MySystemTrayIcon::MySystemTrayIcon(TovrikFrm* frame) : frame(frame)
{
    // The tooltip is the window's fixed caption, the same in every language.
    SetIcon(LoadIconResource("TVLLogo2"), TovrikFrm::kCaption);
}

wxMenu* MySystemTrayIcon::CreatePopupMenu()
{
    auto* menu = new wxMenu();
    menu->Append(ID_MNU_TRAY_RESTORE, _("Restore"));
    menu->AppendSeparator();
    menu->Append(ID_MNU_TRAY_EXIT, _("Exit"));
    // Restoring only makes sense for a window the user cannot see.
    const bool canRestore = frame != nullptr && (!frame->IsShown() || frame->IsIconized());
    menu->Enable(ID_MNU_TRAY_RESTORE, canRestore);
    return menu;
}

void MySystemTrayIcon::OnLeftDoubleClick(wxTaskBarIconEvent& event)
{
    RestoreFrame();
    event.Skip();
}

void MySystemTrayIcon::OnMenuRestore(wxCommandEvent&)
{
    RestoreFrame();
}

void MySystemTrayIcon::OnMenuExit(wxCommandEvent&)
{
    if (frame != nullptr)
        frame->RequestExit(ExitRoad::TrayExit);
}

void MySystemTrayIcon::RestoreFrame()
{
    if (frame == nullptr)
        return;
    frame->Centre(wxBOTH);
    frame->ShowRestored();
}
