// SettingsGeneralApplicationPnl.cpp - the general application settings page.
#include "SettingsGeneralApplicationPnl.h"

#include <wx/intl.h>

#include "DialogSupport.h"
#include "DialogLayout.h"
#include "WindowIds.h"
#include "PageLayout.h"
#include "TabNavigation.h"
#include "TovrikSettings.h"

// Loads the utility's own options from the shared TovrikSettings object into check boxes and a
// minutes field, and copies them back when the dialog is accepted. The constructor creates the
// controls, binds the handlers, fills in the stored values, then hides and stacks the groups. The
// logout time lives in two controls, a text field and a spin button, and the handlers carry each
// change from one to the other; the spin button's number is the one saved. A key press first
// records the current text, so that ApplyLogoutTimeEdit can bring it back when the resulting edit
// is refused.
const long SettingsGeneralApplicationPnl::ID_GBX_GENERAL = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_LAUNCH_AT_STARTUP = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_MINIMIZE_TO_TRAY = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_GBX_LOGIN_LOGOUT = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_GBX_CERTIFICATE = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_NOTIFY_ON_CLOSE = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_AUTO_LOGOUT = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_CHANGE_DEFAULT_PIN = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_TXT_LOGOUT_TIME = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_SPIN_LOGOUT_TIME = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_LBE_MINUTES = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_TURN_ON_CERT_PROP = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_REMOVE_CERT_TO_STORE = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_GBX_PIN_CACHE = NewWindowId();
const long SettingsGeneralApplicationPnl::ID_CHK_PIN_CACHE = NewWindowId();

namespace {

// Shared by the typed-text rule and the spin button's range. A limit of more than three digits
// would also need a larger SetMaxLength on the text field.
constexpr int kMaxLogoutMinutes = 100;

const wxSize kPageSize(408, 304);

// The name argument becomes the window name; callers pass the identifier's own spelling, so a
// control can be found by name as well as by number.
wxCheckBox* MakeBox(wxWindow* parent, long id, const wxString& text, const char* name)
{
    return new wxCheckBox(parent, id, text, wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, name);
}

wxStaticBox* MakeGroup(wxWindow* parent, long id, const wxString& text, const char* name)
{
    return new wxStaticBox(parent, id, text, wxDefaultPosition, wxSize(kPageSize.x, -1), 0, name);
}

}  // namespace

// Works on strings alone and touches no control; OnLogoutTimeText applies the result. With "10" in
// the field, deleting the 1 leaves "0", which gives back "10" and 10 minutes; typing "250" gives
// "100" and 100.
LogoutTimeEdit ApplyLogoutTimeEdit(const wxString& typed, const wxString& previous)
{
    if (typed.empty() || typed.StartsWith("0")) {
        long value = 1;
        // The previous text may itself be empty or not a number. It is still shown again as it
        // was, but counts as 1 minute.
        if (!previous.ToLong(&value))
            value = 1;
        return {previous, static_cast<int>(value)};
    }
    long value = 0;
    // The text is left as typed here; only the minutes fall back to 1.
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
    // The base panel is default-constructed, so the window exists only from this call on; it must
    // come before any child is created with this page as parent.
    Create(parent, wxID_ANY, wxDefaultPosition, kPageSize, wxTAB_TRAVERSAL, "wxID_ANY");

    auto* generalGroup = MakeGroup(this, ID_GBX_GENERAL, _("General"), "ID_GBX_GENERAL");
    chkLaunchAtStartup = MakeBox(this, ID_CHK_LAUNCH_AT_STARTUP,
                                 _("Automatically launch this utility on system start-up"),
                                 "ID_CHK_LAUNCH_AT_STARTUP");
    chkMinimizeToTray = MakeBox(this, ID_CHK_MINIMIZE_TO_TRAY,
                                _("Minimize this utility to system tray"), "ID_CHK_MINIMIZE_TO_TRAY");
    auto* loginGroup =
        MakeGroup(this, ID_GBX_LOGIN_LOGOUT, _("Login and Logout"), "ID_GBX_LOGIN_LOGOUT");
    auto* certificateGroup =
        MakeGroup(this, ID_GBX_CERTIFICATE, _("Certificate"), "ID_GBX_CERTIFICATE");
    chkNotifyOnClose = MakeBox(this, ID_CHK_NOTIFY_ON_CLOSE,
                               _("Always notify upon closing this utility"),
                               "ID_CHK_NOTIFY_ON_CLOSE");
    chkAutoLogout = MakeBox(this, ID_CHK_AUTO_LOGOUT, _("Automatically logout after "),
                            "ID_CHK_AUTO_LOGOUT");
    chkChangeDefaultPIN =
        MakeBox(this, ID_CHK_CHANGE_DEFAULT_PIN,
                _("Always ask to change default User PIN upon login (Recommended)"),
                "ID_CHK_CHANGE_DEFAULT_PIN");
    txtLogoutTime = new wxTextCtrl(this, ID_TXT_LOGOUT_TIME, "100", wxDefaultPosition,
                                   wxSize(DialogLayout(this).X(40), -1), 0, wxDefaultValidator,
                                   "ID_TXT_LOGOUT_TIME");
    txtLogoutTime->SetMaxLength(3);
    spinLogoutTime = new wxSpinButton(this, ID_SPIN_LOGOUT_TIME, wxDefaultPosition, wxDefaultSize,
                                      wxSP_VERTICAL | wxSP_ARROW_KEYS | wxSP_WRAP,
                                      "ID_SPIN_LOGOUT_TIME");
    // Together with wxSP_WRAP, stepping up from 100 goes to 1 and stepping down from 1 goes to
    // 100.
    spinLogoutTime->SetRange(1, kMaxLogoutMinutes);
    spinLogoutTime->SetValue(kMaxLogoutMinutes);
    auto* minutesLabel = new wxStaticText(this, ID_LBE_MINUTES, _("minutes"), wxDefaultPosition,
                                          wxDefaultSize, 0, "ID_LBE_MINUTES");
    chkInstallCertificate =
        MakeBox(this, ID_CHK_TURN_ON_CERT_PROP,
                _("Install certificates to certificate store upon inserting the card/token"),
                "ID_CHK_TURN_ON_CERT_PROP");
    chkRemoveCertificate =
        MakeBox(this, ID_CHK_REMOVE_CERT_TO_STORE,
                _("Remove certificates from certificate store upon unplugging the card/token"),
                "ID_CHK_REMOVE_CERT_TO_STORE");
    auto* pinCacheGroup = MakeGroup(this, ID_GBX_PIN_CACHE, _("PIN Cache"), "ID_GBX_PIN_CACHE");
    chkPINCache =
        MakeBox(this, ID_CHK_PIN_CACHE, _("Enable PIN caching for CSP"), "ID_CHK_PIN_CACHE");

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
    // With automatic logout off, the stored time is not read and both controls start at 1, the
    // same state OnAutoLogoutClick leaves after unticking. SaveSettings then stores 1: a stored 30
    // survives a save only while automatic logout is on.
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

    // What the user sees: the logout row and the PIN cache group are built
    // and saved but hidden (the PIN cache box ticked first), and the groups
    // close up. Each row takes its controls' own sizes, so the longer words
    // of a translation need no adjustment of their own.
    for (wxWindow* window : std::initializer_list<wxWindow*>{chkAutoLogout, txtLogoutTime,
                                                             spinLogoutTime, minutesLabel})
        window->Hide();
    // Replaces the value loaded from the store a few lines above. SaveSettings reads this box, and
    // OnOKClick then passes the saved value on to WritePINCacheRegistry.
    chkPINCache->SetValue(true);
    pinCacheGroup->Hide();
    chkPINCache->Hide();
    using pagelayout::Group;
    // Each Group pairs a static box with its rows, and each row lists its controls. The hidden
    // controls are passed in as well.
    pagelayout::StackGroups(
        {Group{generalGroup, {{{chkLaunchAtStartup}}, {{chkMinimizeToTray}}, {{chkNotifyOnClose}}}},
         Group{loginGroup,
               {{{chkChangeDefaultPIN}},
                {{chkAutoLogout, txtLogoutTime, spinLogoutTime, minutesLabel}}}},
         Group{certificateGroup, {{{chkInstallCertificate}}, {{chkRemoveCertificate}}}},
         Group{pinCacheGroup, {{{chkPINCache}}}}},
        0);
    // Replaces the starting size given to Create. StretchGroups receives nothing but the page, so
    // the final size is set before it runs.
    SetSize(pagelayout::NeededSize(this, kPageSize));
    pagelayout::StretchGroups(this);
}

SettingsGeneralApplicationPnl::~SettingsGeneralApplicationPnl() = default;

// OnOKClick calls this only after the token and PIN pages pass their checks, and before the
// registry writes, which take their values from the same settings object.
void SettingsGeneralApplicationPnl::SaveSettings()
{
    settings->SetIsLaunchAtStartup(chkLaunchAtStartup->GetValue());
    settings->SetIsMinimizeToTray(chkMinimizeToTray->GetValue());
    settings->SetIsAskOnExit(chkNotifyOnClose->GetValue());
    settings->SetIsAskChangeDefaultPin(chkChangeDefaultPIN->GetValue());
    settings->SetIsAutoLogout(chkAutoLogout->GetValue());
    // Read from the spin button, not the text field, so the number is usable even when the text is
    // not: a field showing letters is saved as 1.
    settings->SetAutoLogoutTime(spinLogoutTime->GetValue());
    settings->SetIsInstallCertificate(chkInstallCertificate->GetValue());
    settings->SetIsRemoveCertificate(chkRemoveCertificate->GetValue());
    settings->SetIsPINCacheEnabled(chkPINCache->GetValue());
}

void SettingsGeneralApplicationPnl::OnInstallCertificateClick(wxCommandEvent&)
{
    const bool install = chkInstallCertificate->GetValue();
    // Removal depends on installation, so unticking install clears the remove box as well as
    // disabling it. Ticking install again only enables the box; the earlier tick does not come
    // back.
    if (!install)
        chkRemoveCertificate->SetValue(false);
    chkRemoveCertificate->Enable(install);
}

void SettingsGeneralApplicationPnl::OnAutoLogoutClick(wxCommandEvent&)
{
    const bool on = chkAutoLogout->GetValue();
    // Enabling comes before the SetFocus below, because a disabled control cannot take the focus.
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

// Filters keys before the text control acts on them. Skip passes a key on to the control;
// returning without it drops the key.
void SettingsGeneralApplicationPnl::OnLogoutTimeKeyDown(wxKeyEvent& event)
{
    // Tab is handled first, otherwise the filter below would swallow it and the keyboard could not
    // leave the field.
    if (MoveFocusOnTab(event))
        return;
    // The key has not changed the text yet, so this is the state before the edit, which
    // OnLogoutTimeText hands to ApplyLogoutTimeEdit.
    previousLogoutTime = txtLogoutTime->GetValue();
    const int key = event.GetKeyCode();
    // A key-down event reports the key, not the character, so Shift+5 also arrives as '5'; the
    // Shift test keeps its symbol out.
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
        // Shortcuts such as Ctrl+V end here too, since their letter is not a digit.
        if (digit || keypadDigit)
            event.Skip();
        // Any other key is swallowed.
    }
}

// Runs after each user edit and brings the spin button in line. Adding a 5 to "10" gives "105", so
// the field is rewritten to "100" and the spin button set to 100.
void SettingsGeneralApplicationPnl::OnLogoutTimeText(wxCommandEvent&)
{
    // Text set by the program uses ChangeValue and raises no event.
    const LogoutTimeEdit edit = ApplyLogoutTimeEdit(txtLogoutTime->GetValue(), previousLogoutTime);
    if (edit.text != txtLogoutTime->GetValue())
        txtLogoutTime->ChangeValue(edit.text);
    spinLogoutTime->SetValue(edit.minutes);
    // Rewriting the text can move the caret, so it is put at the end for the next digit. This also
    // happens when the text was accepted unchanged, so an edit in the middle moves the caret to
    // the end.
    txtLogoutTime->SetInsertionPointEnd();
    txtLogoutTime->SetFocus();
}

// The opposite direction: the spin button's range already limits the number, so no rule is
// applied.
void SettingsGeneralApplicationPnl::OnLogoutTimeSpin(wxCommandEvent&)
{
    txtLogoutTime->ChangeValue(wxString::Format("%d", spinLogoutTime->GetValue()));
    // With the whole number selected, the next digit replaces it: after spinning to 30, typing 5
    // gives "5", while typing 0 is refused and brings "30" back.
    txtLogoutTime->SelectAll();
    txtLogoutTime->SetFocus();
}
