// SettingsGeneralApplicationPnl.cpp - the general application settings page.
#include "SettingsGeneralApplicationPnl.h"

#include <wx/intl.h>

#include "DialogSupport.h"
#include "MainWindowIds.h"
#include "TovrikSettings.h"

const long SettingsGeneralApplicationPnl::ID_GBX_GENERAL = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_LAUNCH_AT_STARTUP = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_MINIMIZE_TO_TRAY = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_GBX_LOGIN_LOGOUT = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_GBX_CERTIFICATE = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_NOTIFY_ON_CLOSE = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_AUTO_LOGOUT = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_CHANGE_DEFAULT_PIN = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_TXT_LOGOUT_TIME = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_SPIN_LOGOUT_TIME = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_LBE_MINUTES = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_TURN_ON_CERT_PROP = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_REMOVE_CERT_TO_STORE = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_GBX_PIN_CACHE = NewMainWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_PIN_CACHE = NewMainWindowId();

namespace {

constexpr int kMaxLogoutMinutes = 100;

// The page's geometry in one place: groups stand one under another; check
// boxes are one line (kLine) apart inside their group.
const wxSize kPageSize(408, 304);
constexpr int kLine = 22;
constexpr int kBoxLeft = 10;
constexpr int kBoxWidth = 390;
const wxRect kGeneralGroup(0, 0, 408, 32 + 3 * kLine);
const wxRect kLoginGroup(0, 108, 408, 32 + 2 * kLine);
const wxRect kCertificateGroup(0, 170, 408, 32 + 2 * kLine);
const wxRect kPINCacheGroup(0, 232, 408, 32 + kLine);
constexpr int kAutoLogoutWidth = 152;
constexpr int kAutoLogoutWidthPortuguese = 170;   // the longer Portuguese words
constexpr int kPortugueseShift = 18;
// Once the logout row is hidden the login group keeps one line.
constexpr int kLoginGroupShrunk = 32 + kLine;

// The y of line n (0-based) inside a group.
int LineY(const wxRect& group, int line)
{
    return group.y + 22 + line * kLine;
}

wxCheckBox* MakeBox(wxWindow* parent, long id, const wxString& text, const wxRect& group, int line,
                    const char* name, int width = kBoxWidth)
{
    return new wxCheckBox(parent, id, text, wxPoint(kBoxLeft, LineY(group, line)),
                          wxSize(width, -1), 0, wxDefaultValidator, name);
}

void MoveUp(wxWindow* window, int by)
{
    window->Move(window->GetPosition() - wxPoint(0, by));
}

}  // namespace

LogoutTimeEdit ApplyLogoutTimeEdit(const wxString& typed, const wxString& previous)
{
    if (typed.empty() || typed.StartsWith("0")) {
        long value = 1;
        if (!previous.ToLong(&value))
            value = 1;
        return {previous, static_cast<int>(value)};
    }
    long value = 0;
    if (!typed.ToLong(&value))
        return {typed, 1};
    if (value > kMaxLogoutMinutes)
        return {wxString::Format("%d", kMaxLogoutMinutes), kMaxLogoutMinutes};
    return {typed, static_cast<int>(value)};
}

SettingsGeneralApplicationPnl::SettingsGeneralApplicationPnl(wxWindow* parent,
                                                             TovrikSettings* settings)
    : settings(settings)
{
    Create(parent, wxID_ANY, wxDefaultPosition, kPageSize, wxTAB_TRAVERSAL, "wxID_ANY");

    new wxStaticBox(this, ID_GBX_GENERAL, _("General"), kGeneralGroup.GetPosition(),
                    kGeneralGroup.GetSize(), 0, "ID_GBX_GENERAL");
    chkLaunchAtStartup = MakeBox(this, ID_CHK_LAUNCH_AT_STARTUP,
                                 _("Automatically launch this utility on system start-up"),
                                 kGeneralGroup, 0, "ID_CHK_LAUNCH_AT_STARTUP");
    chkMinimizeToTray = MakeBox(this, ID_CHK_MINIMIZE_TO_TRAY,
                                _("Minimize this utility to system tray"), kGeneralGroup, 1,
                                "ID_CHK_MINIMIZE_TO_TRAY");
    auto* loginGroup = new wxStaticBox(this, ID_GBX_LOGIN_LOGOUT, _("Login and Logout"),
                                       kLoginGroup.GetPosition(), kLoginGroup.GetSize(), 0,
                                       "ID_GBX_LOGIN_LOGOUT");
    auto* certificateGroup = new wxStaticBox(this, ID_GBX_CERTIFICATE, _("Certificate"),
                                             kCertificateGroup.GetPosition(),
                                             kCertificateGroup.GetSize(), 0, "ID_GBX_CERTIFICATE");
    chkNotifyOnClose = MakeBox(this, ID_CHK_NOTIFY_ON_CLOSE,
                               _("Always notify upon closing this utility"), kGeneralGroup, 2,
                               "ID_CHK_NOTIFY_ON_CLOSE");
    chkAutoLogout = MakeBox(this, ID_CHK_AUTO_LOGOUT, _("Automatically logout after "), kLoginGroup,
                            1, "ID_CHK_AUTO_LOGOUT", kAutoLogoutWidth);
    chkChangeDefaultPIN = MakeBox(
        this, ID_CHK_CHANGE_DEFAULT_PIN,
        _("Always ask to change default User PIN upon login (Recommended)"), kLoginGroup, 0,
        "ID_CHK_CHANGE_DEFAULT_PIN");
    const int rowY = LineY(kLoginGroup, 1);
    txtLogoutTime = new wxTextCtrl(this, ID_TXT_LOGOUT_TIME, "100",
                                   wxPoint(kBoxLeft + kAutoLogoutWidth, rowY - 3), wxSize(40, -1),
                                   0, wxDefaultValidator, "ID_TXT_LOGOUT_TIME");
    txtLogoutTime->SetMaxLength(3);
    spinLogoutTime = new wxSpinButton(this, ID_SPIN_LOGOUT_TIME,
                                      wxPoint(kBoxLeft + kAutoLogoutWidth + 40, rowY - 3),
                                      wxDefaultSize, wxSP_VERTICAL | wxSP_ARROW_KEYS | wxSP_WRAP,
                                      "ID_SPIN_LOGOUT_TIME");
    spinLogoutTime->SetRange(1, kMaxLogoutMinutes);
    spinLogoutTime->SetValue(kMaxLogoutMinutes);
    auto* minutesLabel = new wxStaticText(
        this, ID_LBE_MINUTES, _("minutes"),
        wxPoint(spinLogoutTime->GetRect().GetRight() + 6, rowY), wxDefaultSize, 0, "ID_LBE_MINUTES");
    chkInstallCertificate = MakeBox(
        this, ID_CHK_TURN_ON_CERT_PROP,
        _("Install certificates to certificate store upon inserting the card/token"),
        kCertificateGroup, 0, "ID_CHK_TURN_ON_CERT_PROP");
    chkRemoveCertificate = MakeBox(
        this, ID_CHK_REMOVE_CERT_TO_STORE,
        _("Remove certificates from certificate store upon unplugging the card/token"),
        kCertificateGroup, 1, "ID_CHK_REMOVE_CERT_TO_STORE");
    auto* pinCacheGroup = new wxStaticBox(this, ID_GBX_PIN_CACHE, _("PIN Cache"),
                                          kPINCacheGroup.GetPosition(), kPINCacheGroup.GetSize(),
                                          0, "ID_GBX_PIN_CACHE");
    chkPINCache = MakeBox(this, ID_CHK_PIN_CACHE, _("Enable PIN caching for CSP"), kPINCacheGroup,
                          0, "ID_CHK_PIN_CACHE");

    chkAutoLogout->Bind(wxEVT_CHECKBOX, &SettingsGeneralApplicationPnl::OnAutoLogoutClick, this);
    txtLogoutTime->Bind(wxEVT_TEXT, &SettingsGeneralApplicationPnl::OnLogoutTimeText, this);
    spinLogoutTime->Bind(wxEVT_SCROLL_THUMBTRACK, &SettingsGeneralApplicationPnl::OnLogoutTimeSpin,
                         this);
    chkInstallCertificate->Bind(wxEVT_CHECKBOX,
                                &SettingsGeneralApplicationPnl::OnInstallCertificateClick, this);
    // The remove box toggles by itself; its click goes no further.
    chkRemoveCertificate->Bind(wxEVT_CHECKBOX, &OnIgnoreEvent);
    txtLogoutTime->Bind(wxEVT_KEY_DOWN, &SettingsGeneralApplicationPnl::OnLogoutTimeKeyDown, this);

    chkLaunchAtStartup->SetValue(settings->GetIsLaunchAtStartup());
    chkMinimizeToTray->SetValue(settings->GetIsMinimizeToTray());
    chkNotifyOnClose->SetValue(settings->GetIsAskOnExit());
    chkChangeDefaultPIN->SetValue(settings->GetIsAskChangeDefaultPin());
    const bool autoLogout = settings->GetIsAutoLogout();
    const int minutes = autoLogout ? settings->GetAutoLogoutTime() : 1;
    chkAutoLogout->SetValue(autoLogout);
    spinLogoutTime->SetValue(minutes);
    txtLogoutTime->ChangeValue(wxString::Format("%d", minutes));
    spinLogoutTime->Enable(autoLogout);
    txtLogoutTime->Enable(autoLogout);

    chkInstallCertificate->SetValue(settings->GetIsInstallCertificate());
    chkRemoveCertificate->Enable(chkInstallCertificate->GetValue());
    chkRemoveCertificate->SetValue(settings->GetIsRemoveCertificate());
    chkPINCache->SetValue(settings->GetIsPINCacheEnabled());

    if (settings->GetDefaultLanguage() == "Portuguese") {
        chkAutoLogout->SetSize(wxSize(kAutoLogoutWidthPortuguese, chkAutoLogout->GetSize().y));
        for (wxWindow* window : std::initializer_list<wxWindow*>{txtLogoutTime, spinLogoutTime,
                                                                 minutesLabel})
            window->Move(window->GetPosition() + wxPoint(kPortugueseShift, 0));
    }

    // What the user sees: the logout row and the PIN cache group go away,
    // and the groups below close up.
    for (wxWindow* window : std::initializer_list<wxWindow*>{chkAutoLogout, txtLogoutTime,
                                                             spinLogoutTime, minutesLabel})
        window->Hide();
    const int shrink = kLoginGroup.height - kLoginGroupShrunk;
    loginGroup->SetSize(wxSize(kLoginGroup.width, kLoginGroupShrunk));
    for (wxWindow* window : std::initializer_list<wxWindow*>{certificateGroup,
                                                             chkInstallCertificate,
                                                             chkRemoveCertificate, pinCacheGroup,
                                                             chkPINCache})
        MoveUp(window, shrink);
    chkPINCache->SetValue(true);
    pinCacheGroup->Hide();
    chkPINCache->Hide();
}

SettingsGeneralApplicationPnl::~SettingsGeneralApplicationPnl() = default;

void SettingsGeneralApplicationPnl::SaveSettings()
{
    settings->SetIsLaunchAtStartup(chkLaunchAtStartup->GetValue());
    settings->SetIsMinimizeToTray(chkMinimizeToTray->GetValue());
    settings->SetIsAskOnExit(chkNotifyOnClose->GetValue());
    settings->SetIsAskChangeDefaultPin(chkChangeDefaultPIN->GetValue());
    settings->SetIsAutoLogout(chkAutoLogout->GetValue());
    settings->SetAutoLogoutTime(spinLogoutTime->GetValue());
    settings->SetIsInstallCertificate(chkInstallCertificate->GetValue());
    settings->SetIsRemoveCertificate(chkRemoveCertificate->GetValue());
    settings->SetIsPINCacheEnabled(chkPINCache->GetValue());
}

void SettingsGeneralApplicationPnl::OnInstallCertificateClick(wxCommandEvent&)
{
    const bool install = chkInstallCertificate->GetValue();
    if (!install)
        chkRemoveCertificate->SetValue(false);
    chkRemoveCertificate->Enable(install);
}

void SettingsGeneralApplicationPnl::OnAutoLogoutClick(wxCommandEvent&)
{
    const bool on = chkAutoLogout->GetValue();
    spinLogoutTime->Enable(on);
    txtLogoutTime->Enable(on);
    if (!on) {
        spinLogoutTime->SetValue(1);
        txtLogoutTime->ChangeValue("1");
        return;
    }
    txtLogoutTime->SelectAll();
    txtLogoutTime->SetFocus();
}

void SettingsGeneralApplicationPnl::OnLogoutTimeKeyDown(wxKeyEvent& event)
{
    previousLogoutTime = txtLogoutTime->GetValue();
    const int key = event.GetKeyCode();
    const bool digit = key >= '0' && key <= '9' && !event.ShiftDown();
    const bool keypadDigit = key >= WXK_NUMPAD0 && key <= WXK_NUMPAD9;
    switch (key) {
    case WXK_HOME:
    case WXK_END:
    case WXK_LEFT:
    case WXK_RIGHT:
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE:
    case WXK_BACK:
        event.Skip();
        return;
    default:
        if (digit || keypadDigit)
            event.Skip();
        // Any other key is swallowed.
    }
}

void SettingsGeneralApplicationPnl::OnLogoutTimeText(wxCommandEvent&)
{
    // Text set by the program uses ChangeValue and raises no event.
    const LogoutTimeEdit edit = ApplyLogoutTimeEdit(txtLogoutTime->GetValue(), previousLogoutTime);
    if (edit.text != txtLogoutTime->GetValue())
        txtLogoutTime->ChangeValue(edit.text);
    spinLogoutTime->SetValue(edit.minutes);
    txtLogoutTime->SetInsertionPointEnd();
    txtLogoutTime->SetFocus();
}

void SettingsGeneralApplicationPnl::OnLogoutTimeSpin(wxCommandEvent&)
{
    txtLogoutTime->ChangeValue(wxString::Format("%d", spinLogoutTime->GetValue()));
    txtLogoutTime->SelectAll();
    txtLogoutTime->SetFocus();
}
