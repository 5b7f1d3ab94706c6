// SettingsLoggingPnl.cpp - the CSP, KSP and PKCS#11 log pages.
#include "SettingsLoggingPnl.h"

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "MainWindowIds.h"
#include "SettingsRules.h"
#include "TovrikSettings.h"

const long SettingsLoggingPnl::ID_GBX_LOG_FILE_PREF = NewMainWindowId();
const long SettingsLoggingPnl::ID_CHK_32BIT_APPS = NewMainWindowId();
const long SettingsLoggingPnl::ID_CHK_64BIT_APPS = NewMainWindowId();
const long SettingsLoggingPnl::ID_TXT_32BIT_DIRECTORY = NewMainWindowId();
const long SettingsLoggingPnl::ID_TXT_64BIT_DIRECTORY = NewMainWindowId();
const long SettingsLoggingPnl::ID_BTN_BROWSE_32BIT_DIRECTORY = NewMainWindowId();
const long SettingsLoggingPnl::ID_BTN_BROWSE_64BIT_DIRECTORY = NewMainWindowId();
const long SettingsLoggingPnl::ID_GBX_NOTE = NewMainWindowId();
const long SettingsLoggingPnl::ID_LBE_NOTE = NewMainWindowId();
const long SettingsLoggingCSPPnl::ID_LBE_ENABLE_CSP_LOG = NewMainWindowId();
const long SettingsLoggingKSPPnl::ID_LBE_ENABLE_KSP_LOG = NewMainWindowId();
const long SettingsLoggingPKCS11Pnl::ID_LBE_ENABLE_PKCS_LOG = NewMainWindowId();

namespace {

using S = TovrikSettings;

const SettingsLoggingPnl::Component kCSP = {
    SettingsLoggingCSPPnl::ID_LBE_ENABLE_CSP_LOG, "ID_LBE_ENABLE_CSP_LOG",
    wxTRANSLATE("Enable CSP log for:"), wxTRANSLATE("Save CSP log as"),
    {"CSP_x86.LOG", &S::GetIsCSPx86LogEnabled, &S::SetIsCSPx86LogEnabled, &S::GetCSPx86LogLocation,
     &S::SetCSPx86LogLocation},
    {"CSP_x64.LOG", &S::GetIsCSPx64LogEnabled, &S::SetIsCSPx64LogEnabled, &S::GetCSPx64LogLocation,
     &S::SetCSPx64LogLocation}};

const SettingsLoggingPnl::Component kKSP = {
    SettingsLoggingKSPPnl::ID_LBE_ENABLE_KSP_LOG, "ID_LBE_ENABLE_KSP_LOG",
    wxTRANSLATE("Enable KSP log for:"), wxTRANSLATE("Save KSP log as"),
    {"KSP_x86.LOG", &S::GetIsKSPx86LogEnabled, &S::SetIsKSPx86LogEnabled, &S::GetKSPx86LogLocation,
     &S::SetKSPx86LogLocation},
    {"KSP_x64.LOG", &S::GetIsKSPx64LogEnabled, &S::SetIsKSPx64LogEnabled, &S::GetKSPx64LogLocation,
     &S::SetKSPx64LogLocation}};

const SettingsLoggingPnl::Component kPKCS11 = {
    SettingsLoggingPKCS11Pnl::ID_LBE_ENABLE_PKCS_LOG, "ID_LBE_ENABLE_PKCS_LOG",
    wxTRANSLATE("Enable PKCS log for:"), wxTRANSLATE("Save PKCS log as"),
    {"PKCS_x86.LOG", &S::GetIsPKCS11x86LogEnabled, &S::SetIsPKCS11x86LogEnabled,
     &S::GetPKCS11x86LogLocation, &S::SetPKCS11x86LogLocation},
    {"PKCS_x64.LOG", &S::GetIsPKCS11x64LogEnabled, &S::SetIsPKCS11x64LogEnabled,
     &S::GetPKCS11x64LogLocation, &S::SetPKCS11x64LogLocation}};

const char* const kLogFileFilter = "Log Files (*.LOG)|*.LOG";

// The page's geometry in one place; the 32-bit layout closes the gap the
// hidden 64-bit row leaves.
const wxSize kPageSize(408, 300);
const wxRect kPreferenceGroup(0, 0, 408, 166);
constexpr int kPreferenceGroupWithout64 = 104;
const wxPoint kHeading(10, 24);
const wxPoint kBox32(20, 48);
const wxPoint kBox64(20, 104);
constexpr int kFieldX = 38;
constexpr int kFieldWidth = 270;
constexpr int kFieldDrop = 24;   // a row's field below its box
constexpr int kBrowseX = 314;
const wxRect kNoteGroup(0, 176, 408, 64);
const int kNoteShiftWithout64 = kPreferenceGroup.height - kPreferenceGroupWithout64;
const wxRect kNote(8, 194, 392, 40);

}  // namespace

SettingsLoggingPnl::SettingsLoggingPnl(wxWindow* parent, TovrikSettings* settings,
                                       const Component& component, bool is64BitPlatform)
    : settings(settings), component(component)
{
    Create(parent, wxID_ANY, wxDefaultPosition, kPageSize, wxTAB_TRAVERSAL, "wxID_ANY");

    auto* preferenceGroup = new wxStaticBox(this, ID_GBX_LOG_FILE_PREF, _("Log File Preference"),
                                            kPreferenceGroup.GetPosition(),
                                            kPreferenceGroup.GetSize(), 0, "ID_GBX_LOG_FILE_PREF");
    new wxStaticText(this, component.headingId, wxGetTranslation(component.heading), kHeading,
                     wxSize(390, -1), 0, component.headingName);
    chk32BitApps = new wxCheckBox(this, ID_CHK_32BIT_APPS, _("32-bit applications"), kBox32,
                                  wxDefaultSize, 0, wxDefaultValidator, "ID_CHK_32BIT_APPS");
    chk64BitApps = new wxCheckBox(this, ID_CHK_64BIT_APPS, _("64-bit applications"), kBox64,
                                  wxDefaultSize, 0, wxDefaultValidator, "ID_CHK_64BIT_APPS");
    txt32BitDirectory = new wxTextCtrl(this, ID_TXT_32BIT_DIRECTORY, wxEmptyString,
                                       wxPoint(kFieldX, kBox32.y + kFieldDrop),
                                       wxSize(kFieldWidth, -1), wxTE_READONLY, wxDefaultValidator,
                                       "ID_TXT_32BIT_DIRECTORY");
    txt64BitDirectory = new wxTextCtrl(this, ID_TXT_64BIT_DIRECTORY, wxEmptyString,
                                       wxPoint(kFieldX, kBox64.y + kFieldDrop),
                                       wxSize(kFieldWidth, -1), wxTE_READONLY, wxDefaultValidator,
                                       "ID_TXT_64BIT_DIRECTORY");
    btnBrowse32BitDirectory = new wxButton(this, ID_BTN_BROWSE_32BIT_DIRECTORY, _("Browse"),
                                           wxPoint(kBrowseX, kBox32.y + kFieldDrop),
                                           wxDefaultSize, 0, wxDefaultValidator,
                                           "ID_BTN_BROWSE_32BIT_DIRECTORY");
    btnBrowse64BitDirectory = new wxButton(this, ID_BTN_BROWSE_64BIT_DIRECTORY, _("Browse"),
                                           wxPoint(kBrowseX, kBox64.y + kFieldDrop),
                                           wxDefaultSize, 0, wxDefaultValidator,
                                           "ID_BTN_BROWSE_64BIT_DIRECTORY");
    auto* noteGroup = new wxStaticBox(this, ID_GBX_NOTE, wxEmptyString, kNoteGroup.GetPosition(),
                                      kNoteGroup.GetSize(), 0, "ID_GBX_NOTE");
    auto* note = new wxStaticText(
        this, ID_LBE_NOTE,
        _("NOTE: Logging preferences are available for computer accounts with Admin privileges "
          "only."),
        kNote.GetPosition(), kNote.GetSize(), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE,
        "ID_LBE_NOTE");
    note->Wrap(kNote.width);

    chk32BitApps->Bind(wxEVT_CHECKBOX, &SettingsLoggingPnl::On32BitAppsClick, this);
    chk64BitApps->Bind(wxEVT_CHECKBOX, &SettingsLoggingPnl::On64BitAppsClick, this);
    btnBrowse32BitDirectory->Bind(wxEVT_BUTTON, &SettingsLoggingPnl::OnBrowse32BitDirectoryClick,
                                  this);
    btnBrowse64BitDirectory->Bind(wxEVT_BUTTON, &SettingsLoggingPnl::OnBrowse64BitDirectoryClick,
                                  this);

    row32 = {&component.x86, chk32BitApps, txt32BitDirectory, btnBrowse32BitDirectory};
    row64 = {&component.x64, chk64BitApps, txt64BitDirectory, btnBrowse64BitDirectory};
    LoadRow(row32);
    if (is64BitPlatform) {
        LoadRow(row64);
        return;
    }
    // Without 64-bit applications the row goes, unticked and empty, and
    // saves its log switched off.
    EnableRow(row64);
    for (wxWindow* window : std::initializer_list<wxWindow*>{chk64BitApps, txt64BitDirectory,
                                                             btnBrowse64BitDirectory})
        window->Hide();
    preferenceGroup->SetSize(wxSize(kPreferenceGroup.width, kPreferenceGroupWithout64));
    noteGroup->Move(kNoteGroup.GetPosition() - wxPoint(0, kNoteShiftWithout64));
    note->Move(kNote.GetPosition() - wxPoint(0, kNoteShiftWithout64));
}

wxString SettingsLoggingPnl::DefaultLogFile(const RowKeys& keys) const
{
    // The store forms its defaults and its reset values from the same folder.
    return settings->GetDefaultLogFolder() + keys.fileName;
}

void SettingsLoggingPnl::LoadRow(const Row& row)
{
    row.box->SetValue((settings->*row.keys->isEnabled)());
    row.field->ChangeValue((settings->*row.keys->location)());
    EnableRow(row);
}

void SettingsLoggingPnl::EnableRow(const Row& row)
{
    row.field->Enable(row.box->GetValue());
    row.browse->Enable(row.box->GetValue());
}

void SettingsLoggingPnl::SaveRow(const Row& row)
{
    const bool on = row.box->GetValue();
    (settings->*row.keys->setEnabled)(on);
    (settings->*row.keys->setLocation)(on ? row.field->GetValue() : DefaultLogFile(*row.keys));
}

void SettingsLoggingPnl::SaveSettings()
{
    SaveRow(row32);
    SaveRow(row64);
}

void SettingsLoggingPnl::Browse(const Row& row)
{
    // The folder of the saved location: a second Browse in one opening of
    // the dialog starts where the store points, not at the last choice.
    const wxString saved = (settings->*row.keys->location)();
    wxFileDialog dialog(this, wxGetTranslation(component.dialogCaption), LogFolderOf(saved),
                        row.keys->fileName, kLogFileFilter, wxFD_SAVE);
    dialog.Centre();
    if (dialog.ShowModal() != wxID_OK)
        return;
    // Only the path is kept; the file is neither created nor opened.
    row.field->ChangeValue(dialog.GetPath());
    row.field->SelectAll();
    row.field->SetFocus();
}

void SettingsLoggingPnl::On32BitAppsClick(wxCommandEvent&)
{
    EnableRow(row32);
}

void SettingsLoggingPnl::On64BitAppsClick(wxCommandEvent&)
{
    EnableRow(row64);
}

void SettingsLoggingPnl::OnBrowse32BitDirectoryClick(wxCommandEvent&)
{
    Browse(row32);
}

void SettingsLoggingPnl::OnBrowse64BitDirectoryClick(wxCommandEvent&)
{
    Browse(row64);
}

SettingsLoggingCSPPnl::SettingsLoggingCSPPnl(wxWindow* parent, TovrikSettings* settings,
                                             bool is64BitPlatform)
    : SettingsLoggingPnl(parent, settings, kCSP, is64BitPlatform)
{
}

SettingsLoggingKSPPnl::SettingsLoggingKSPPnl(wxWindow* parent, TovrikSettings* settings,
                                             bool is64BitPlatform)
    : SettingsLoggingPnl(parent, settings, kKSP, is64BitPlatform)
{
}

SettingsLoggingPKCS11Pnl::SettingsLoggingPKCS11Pnl(wxWindow* parent, TovrikSettings* settings,
                                                   bool is64BitPlatform)
    : SettingsLoggingPnl(parent, settings, kPKCS11, is64BitPlatform)
{
}
