#include "TovrikApp.h"

#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "ErrorTexts.h"
#include "InitializeWorkerLink.h"
#include "Process.h"
#include "StartupSupport.h"
#include "TerminationCleanup.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"
#include "WindowLookup.h"

namespace {

class DesktopInstanceLocator : public InstanceLocator {
public:
    std::optional<unsigned long> FindWindow(const wxString& caption) override
    {
        return tovrik::FindTopLevelWindowByCaption(caption.utf8_string());
    }
    void Restore(unsigned long window) override { tovrik::RestoreAndShowAsync(window); }
    bool ActivateOwnInstance() override { return tovrik::InstanceChannel::RequestActivation(); }
};

}  // namespace

bool TovrikApp::OnInit()
{
    settings = new TovrikSettings();
    if (settings->IsTampered()) {
        NotifyStartup(_("Unable to load the application's settings because unauthorized changes "
                        "in the config file were detected. Please restart application to revert "
                        "its settings to default."),
                      wxOK | wxICON_INFORMATION);
        delete settings;
        settings = nullptr;
        return false;
    }

    // No catalog is loaded yet, so these messages are always English.
    cryptoki = new TovrikCryptoki();
    wxString failure;
    if (!cryptoki->CheckCryptokiLibrary()) {
        failure = _("Unable to start application. Cryptoki library has not been loaded.");
    } else if (cryptoki->CheckFunctionList() != CKR_OK) {
        failure = _("Failed to obtain entry points of Cryptoki library functions.");
    } else if (const CK_RV rv = cryptoki->Initialize(); rv != CKR_OK) {
        failure = GetCryptokiErrorText(rv, _("Failed to initialize Cryptoki."));
    }
    if (!failure.empty()) {
        NotifyStartup(failure, wxOK | wxICON_ERROR);
        delete cryptoki;
        cryptoki = nullptr;
        delete settings;
        settings = nullptr;
        return false;
    }

    wxInitAllImageHandlers();
    languageDir = LanguageFolderOf(ProgramFolder());
    // The locale object is kept for its owner's sake; the catalog is loaded
    // through the translations object, which works without system locales.
    locale = new wxLocale();
    const wxString language = settings->GetDefaultLanguage();
    LoadCatalog(languageDir, language);
    const int extraButtonWidth = ExtraButtonWidth(
        language, [this](const wxString& name) { return IsLanguageFileAvailable(name); });

    if (!CheckSingleInstance(true)) {
        delete singleInstanceChecker;
        singleInstanceChecker = nullptr;
        cryptoki->Finalize();
        // Through DeleteServices, which forgets what it deletes: whatever
        // runs the application's exit after this must not delete them again.
        DeleteServices();
        tovrik::EndProcess(0);
    }

    // Before the window: once it shows, the lock and the socket are in
    // place and go with the process whichever way it ends. A request that
    // comes before the window exists finds nothing to show yet.
    ServeInstance();
    frame = new TovrikFrm(nullptr, this, settings, cryptoki, extraButtonWidth);
    frame->Show(true);
    frame->Centre(wxBOTH);
    SetTopWindow(frame);
    frame->StartPolling();
    return true;
}

void TovrikApp::ServeInstance()
{
    std::vector<std::string> owned;
    // Another instance whose window could not be found keeps the lock file:
    // it is not ours to remove.
    if (singleInstanceChecker != nullptr && !singleInstanceChecker->IsAnotherRunning())
        owned.push_back(InstanceLockPath().utf8_string());
    if (instanceChannel.Listen([this] { CallAfter([this] { ShowOwnWindow(); }); }))
        owned.push_back(instanceChannel.Path());
    tovrik::RemoveOnTermination(owned);
}

void TovrikApp::ShowOwnWindow()
{
    if (frame == nullptr)
        return;
    // The same way back as the notification-area icon's Restore, which
    // works at the first request whether the window was hidden or minimized.
    frame->ShowRestored();
    frame->Raise();
}

bool TovrikApp::CheckSingleInstance(bool enabled)
{
    if (!enabled)
        return true;
    singleInstanceChecker = new wxSingleInstanceChecker();
    singleInstanceChecker->Create(InstanceLockName(), wxEmptyString);
    if (!singleInstanceChecker->IsAnotherRunning())
        return true;

    DesktopInstanceLocator locator;
    const bool broughtForward = BringRunningInstanceForward(
        locator, [](const wxString& message) { NotifyStartup(message, wxOK | wxICON_INFORMATION); });
    if (!broughtForward)
        return true;
    delete singleInstanceChecker;
    singleInstanceChecker = nullptr;
    return false;
}

wxString TovrikApp::ProgramFolder() const
{
    return ::ProgramFolder();
}

bool TovrikApp::IsLanguageFileAvailable(const wxString& language) const
{
    return IsCatalogAvailable(languageDir, language);
}

void TovrikApp::ReleaseInstance()
{
    tovrik::RemoveOnTermination({});
    instanceChannel.Stop();
    delete singleInstanceChecker;
    singleInstanceChecker = nullptr;
}

void TovrikApp::DeleteServices()
{
    delete cryptoki;
    cryptoki = nullptr;
    delete settings;
    settings = nullptr;
    delete locale;
    locale = nullptr;
}

void TovrikApp::Restart(const wxString& command)
{
    delete locale;
    locale = new wxLocale();
    LoadCatalog(languageDir, settings->GetDefaultLanguage());
    // The new process must not find this one still holding the instance
    // lock, or it would hand over to us and end while we end too.
    ReleaseInstance();
    InitializeWorkerLink::WaitForAllWorkers();
    cryptoki->Finalize();
    tovrik::StartProgramThroughSeam(command.utf8_string());
    DeleteServices();
    tovrik::EndProcess(0);
}

int TovrikApp::OnExit()
{
    // The main window has been destroyed by now, and with it its polling
    // worker. An initialization worker can outlive the window (a close that
    // cannot be refused stops waiting for it): C_Finalize waits until it has
    // left the library.
    ReleaseInstance();
    InitializeWorkerLink::WaitForAllWorkers();
    if (cryptoki != nullptr)
        cryptoki->Finalize();
    DeleteServices();
    return 0;
}
