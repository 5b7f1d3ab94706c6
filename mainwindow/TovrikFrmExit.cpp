// Leaving the program: the close box, File > Exit and the icon's Exit. Every
// road ends the process itself once the settings are saved and the token's
// sessions closed; the window is never destroyed on the way, so a flow that
// was waiting in one of its dialogs never runs on in a freed window.
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <chrono>
#include <thread>

#include "DialogSupport.h"
#include "InitializeWorkerLink.h"
#include "MySystemTrayIcon.h"
#include "Process.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

namespace {

// How long a close that cannot be refused waits for a manager's operation.
constexpr auto kTokenWorkWaitLimit = std::chrono::seconds(10);

}  // namespace

void TovrikFrm::OnClose(wxCloseEvent& event)
{
    // Ending during an initialization or an object manager's write could
    // leave the token half written: refuse while one runs. A close that
    // cannot be refused lets the running work finish first (bounded).
    if (event.CanVeto() && RefuseWhileOperating()) {
        event.Veto();
        return;
    }
    WaitForTokenWork();
    if (settings->GetIsAskOnExit()) {
        // The question must not come from a window the user cannot see.
        ShowRestored();
        if (!ConfirmExit()) {
            event.SetCanVeto(true);
            event.Veto();
            return;
        }
    }
    RunExitSequence(ExitRoad::CloseWindow);
}

void TovrikFrm::WaitForTokenWork()
{
    WaitForInitializeWorker();
    // A manager's worker clears the busy mark when its library work is done.
    const auto deadline = std::chrono::steady_clock::now() + kTokenWorkWaitLimit;
    while (isBusy && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void TovrikFrm::OnExit(wxCommandEvent&)
{
    RequestExit(ExitRoad::FileExit);
}

void TovrikFrm::RequestExit(ExitRoad road)
{
    if (RulesOf(road).doesNothingWhileBusy && isBusy)
        return;
    if (RefuseWhileOperating())
        return;
    if (settings->GetIsAskOnExit() && !ConfirmExit())
        return;
    RunExitSequence(road);
}

bool TovrikFrm::RefuseWhileOperating()
{
    if (RefuseWhileInitializing())
        return true;
    // Only an object manager's worker holds polling paused while the
    // event loop runs; the window's own flows pause around single calls.
    if (!isBusy)
        return false;
    ShowStatus(_("An operation on the token is in progress. Please wait . . ."));
    return true;
}

bool TovrikFrm::ConfirmExit()
{
    const wxString message =
        wxString::Format("%s\n%s",
                         _("Some security features might not be available when this "
                           "application is closed."),
                         _("Do you still want to continue?"));
    const wxString caption = wxString::Format("Tovrik - %s", _("Close Application"));
    return ShowMessageBox(message, caption, wxYES_NO | wxICON_EXCLAMATION) == wxID_YES;
}

void TovrikFrm::RunExitSequence(ExitRoad road)
{
    if (!StopPolling() && RulesOf(road).reportsWorkerStopFailure)
        ShowMessageBox(_("Failed to delete polling thread."), wxMessageBoxCaptionStr,
                       wxOK | wxCENTRE);
    WriteRegistryBatch();
    settings->SaveWithHash();
    CleanUp();
    // Ending the process tears down the library and our static objects; an
    // initialization worker still inside the library must leave it first.
    InitializeWorkerLink::WaitForAllWorkers();
    if (app != nullptr)
        app->ReleaseInstance();
    tovrik::EndProcess(0);
}

void TovrikFrm::WriteRegistryBatch()
{
    settings->WriteLaunchAtStartupRegistry(settings->GetIsLaunchAtStartup());
    settings->WritePINCacheRegistry(settings->GetIsPINCacheEnabled());
    for (LogComponent component : {LogComponent::CSP, LogComponent::KSP, LogComponent::PKCS11})
        settings->WriteLogRegistry(component);
}

void TovrikFrm::CleanUp()
{
    // Results are not looked at: the process ends next either way.
    for (int row = 0; row < kMaxSlotRows; ++row) {
        if (sessions[row] == 0)
            continue;
        cryptoki->LogOut(sessions[row]);
        cryptoki->CloseAllSessions(slots[row].slotId);
        sessions[row] = 0;
    }
    slotIds.clear();
    delete trayIcon;
    trayIcon = nullptr;
}
