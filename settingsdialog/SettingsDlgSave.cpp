// SettingsDlgSave.cpp - OK: check, then store every page, copy the values
// the middleware reads into the registry, and write the file with its digest.
#include "SettingsDlg.h"

#include <functional>

#include "SettingsGeneralApplicationPnl.h"
#include "SettingsInitializationPINPnl.h"
#include "SettingsInitializationTokenPnl.h"
#include "SettingsLoggingPnl.h"
#include "SettingsMessage.h"
#include "TovrikSettings.h"
#include "TraceLog.h"

void SettingsDlg::OnOKClick(wxCommandEvent&)
{
    // The pages with rules, in order; the first that fails is shown with
    // its message and nothing is stored.
    struct Check {
        std::function<bool(wxString&)> validate;
        Handler bringToFront;
    };
    const Check checks[] = {
        {[this](wxString& m) { return initializationTokenPnl->ValidateSettings(m); },
         &SettingsDlg::OnInitializationTokenClick},
        {[this](wxString& m) { return initializationUserPINPnl->ValidateSettings(m); },
         &SettingsDlg::OnInitializationUserPINClick},
        {[this](wxString& m) { return initializationSOPINPnl->ValidateSettings(m); },
         &SettingsDlg::OnInitializationSOPINClick},
    };
    wxString message;
    for (const Check& check : checks) {
        if (check.validate(message))
            continue;
        ShowSettingsMessage(message);
        wxCommandEvent none(wxEVT_NULL, 0);
        (this->*check.bringToFront)(none);
        return;
    }

    generalApplicationPnl->SaveSettings();
    initializationTokenPnl->SaveSettings();
    initializationUserPINPnl->SaveSettings();
    initializationSOPINPnl->SaveSettings();
    loggingCSPPnl->SaveSettings();
    loggingPKCS11Pnl->SaveSettings();
    loggingKSPPnl->SaveSettings();

    settings->WriteLaunchAtStartupRegistry(settings->GetIsLaunchAtStartup());
    settings->WritePINCacheRegistry(settings->GetIsPINCacheEnabled());
    settings->WriteLogRegistry(LogComponent::CSP);
    settings->WriteLogRegistry(LogComponent::KSP);
    settings->WriteLogRegistry(LogComponent::PKCS11);
    // Last: the log writers may have put default locations back.
    if (!settings->SaveWithHash())
        traceLog.WriteString("SettingsDlg::OnOKClick: the settings file was not written",
                             settings->GetFilePath(), true);
    EndModal(wxID_OK);
}
