// SettingsGeneralApplicationPnl.h - the settings page of the utility's own
// behaviour: start-up, tray, exit question, default-PIN reminder, automatic
// logout, certificate propagation and PIN caching.
//
// The automatic-logout row and the PIN cache group are built, loaded and
// saved but never shown; the PIN cache box is ticked before it is hidden,
// so every save stores PIN caching on.
#ifndef TOVRIK_SETTINGSDIALOG_SETTINGSGENERALAPPLICATIONPNL_H
#define TOVRIK_SETTINGSDIALOG_SETTINGSGENERALAPPLICATIONPNL_H

#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class TovrikSettings;

class SettingsGeneralApplicationPnl : public wxPanel {
public:
    static const long ID_GBX_GENERAL;
    static const long ID_CHK_LAUNCH_AT_STARTUP;
    static const long ID_CHK_MINIMIZE_TO_TRAY;
    static const long ID_GBX_LOGIN_LOGOUT;
    static const long ID_GBX_CERTIFICATE;
    static const long ID_CHK_NOTIFY_ON_CLOSE;
    static const long ID_CHK_AUTO_LOGOUT;
    static const long ID_CHK_CHANGE_DEFAULT_PIN;
    static const long ID_TXT_LOGOUT_TIME;
    static const long ID_SPIN_LOGOUT_TIME;
    static const long ID_LBE_MINUTES;
    static const long ID_CHK_TURN_ON_CERT_PROP;
    static const long ID_CHK_REMOVE_CERT_TO_STORE;
    static const long ID_GBX_PIN_CACHE;
    static const long ID_CHK_PIN_CACHE;

    // Builds the page and loads its keys from the store.
    SettingsGeneralApplicationPnl(wxWindow* parent, TovrikSettings* settings);
    ~SettingsGeneralApplicationPnl() override;

    // Writes the page's nine keys into the store (never the file).
    void SaveSettings();

private:
    void OnAutoLogoutClick(wxCommandEvent& event);
    void OnLogoutTimeKeyDown(wxKeyEvent& event);
    void OnLogoutTimeText(wxCommandEvent& event);
    void OnLogoutTimeSpin(wxCommandEvent& event);
    void OnInstallCertificateClick(wxCommandEvent& event);

    wxString previousLogoutTime;
    TovrikSettings* settings;
    wxCheckBox* chkAutoLogout;
    wxTextCtrl* txtLogoutTime;
    wxCheckBox* chkRemoveCertificate;
    wxSpinButton* spinLogoutTime;
    wxCheckBox* chkNotifyOnClose;
    wxCheckBox* chkInstallCertificate;
    wxCheckBox* chkChangeDefaultPIN;
    wxCheckBox* chkLaunchAtStartup;
    wxCheckBox* chkPINCache;
    wxCheckBox* chkMinimizeToTray;
};

// The automatic-logout field's rule for a text the user typed: an empty
// text or one with a leading zero brings back the previous text; a number
// above 100 becomes 100; anything that is not a number counts as 1.
struct LogoutTimeEdit {
    wxString text;   // what the field shows afterwards
    int minutes;
};
LogoutTimeEdit ApplyLogoutTimeEdit(const wxString& typed, const wxString& previous);

#endif
