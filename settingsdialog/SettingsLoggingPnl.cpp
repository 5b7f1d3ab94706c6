// SettingsLoggingPnl.cpp - the CSP, KSP and PKCS#11 log pages.
#include "SettingsLoggingPnl.h"

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "DialogLayout.h"
#include "WindowIds.h"
#include "PageLayout.h"
#include "SettingsRules.h"
#include "TovrikSettings.h"

// Builds one log page from a table of words, file names and pointers to settings accessors, so
// that a single class serves three components. The constructor ties each table half to its
// checkbox, field and button in a Row, and the loading, enabling, browsing and saving code works
// on a Row without knowing which component it handles. Values go from the store into the controls
// at construction and return only through SaveSettings. A Browse choice lives in the field until
// then.
const long SettingsLoggingPnl::ID_GBX_LOG_FILE_PREF = NewWindowId();
const long SettingsLoggingPnl::ID_CHK_32BIT_APPS = NewWindowId();
const long SettingsLoggingPnl::ID_CHK_64BIT_APPS = NewWindowId();
const long SettingsLoggingPnl::ID_TXT_32BIT_DIRECTORY = NewWindowId();
const long SettingsLoggingPnl::ID_TXT_64BIT_DIRECTORY = NewWindowId();
const long SettingsLoggingPnl::ID_BTN_BROWSE_32BIT_DIRECTORY = NewWindowId();
const long SettingsLoggingPnl::ID_BTN_BROWSE_64BIT_DIRECTORY = NewWindowId();
const long SettingsLoggingPnl::ID_GBX_NOTE = NewWindowId();
const long SettingsLoggingPnl::ID_LBE_NOTE = NewWindowId();
// The three heading ids have to stay above the tables that copy them. Statics within one source
// file are initialized in order of definition, so a table placed first would copy a zero id.
const long SettingsLoggingCSPPnl::ID_LBE_ENABLE_CSP_LOG = NewWindowId();
const long SettingsLoggingKSPPnl::ID_LBE_ENABLE_KSP_LOG = NewWindowId();
const long SettingsLoggingPKCS11Pnl::ID_LBE_ENABLE_PKCS_LOG = NewWindowId();

namespace {

using S = TovrikSettings;

// The texts are only marked with wxTRANSLATE here, since static initialization runs before a
// language can be loaded; wxGetTranslation looks them up when a page is built or a dialog opens.
// The first accessor set serves the 32-bit row, the second the 64-bit row.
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

const wxSize kPageSize(408, 300);
constexpr int kFieldIndent = 18;   // a row's field under its box's text
constexpr int kFieldWidth = 270;
constexpr int kNoteWidth = 388;

}  // namespace

// The page keeps a reference to component and its rows point into it, so the table has to outlive
// the page. The file's constant tables do.
SettingsLoggingPnl::SettingsLoggingPnl(wxWindow* parent, TovrikSettings* settings,
                                       const Component& component, bool is64BitPlatform)
    : settings(settings), component(component)
{
    Create(parent, wxID_ANY, wxDefaultPosition, kPageSize, wxTAB_TRAVERSAL, "wxID_ANY");
    const DialogLayout layout(this);

    auto* preferenceGroup = new wxStaticBox(this, ID_GBX_LOG_FILE_PREF, _("Log File Preference"),
                                            wxDefaultPosition, wxSize(kPageSize.x, -1), 0,
                                            "ID_GBX_LOG_FILE_PREF");
    auto* heading = new wxStaticText(this, component.headingId, wxGetTranslation(component.heading),
                                     wxDefaultPosition, wxDefaultSize, 0, component.headingName);
    chk32BitApps = new wxCheckBox(this, ID_CHK_32BIT_APPS, _("32-bit applications"),
                                  wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                  "ID_CHK_32BIT_APPS");
    chk64BitApps = new wxCheckBox(this, ID_CHK_64BIT_APPS, _("64-bit applications"),
                                  wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                  "ID_CHK_64BIT_APPS");
    txt32BitDirectory = new wxTextCtrl(this, ID_TXT_32BIT_DIRECTORY, wxEmptyString,
                                       wxDefaultPosition, wxSize(layout.X(kFieldWidth), -1), wxTE_READONLY,
                                       wxDefaultValidator, "ID_TXT_32BIT_DIRECTORY");
    txt64BitDirectory = new wxTextCtrl(this, ID_TXT_64BIT_DIRECTORY, wxEmptyString,
                                       wxDefaultPosition, wxSize(layout.X(kFieldWidth), -1), wxTE_READONLY,
                                       wxDefaultValidator, "ID_TXT_64BIT_DIRECTORY");
    btnBrowse32BitDirectory = new wxButton(this, ID_BTN_BROWSE_32BIT_DIRECTORY, _("Browse"),
                                           wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                           "ID_BTN_BROWSE_32BIT_DIRECTORY");
    btnBrowse64BitDirectory = new wxButton(this, ID_BTN_BROWSE_64BIT_DIRECTORY, _("Browse"),
                                           wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                           "ID_BTN_BROWSE_64BIT_DIRECTORY");
    auto* noteGroup = new wxStaticBox(this, ID_GBX_NOTE, wxEmptyString, wxDefaultPosition,
                                      wxSize(kPageSize.x, -1), 0, "ID_GBX_NOTE");
    // The unbroken text is kept apart from the control, because Wrap writes line breaks into the
    // control's label and the size handler needs the original again.
    const wxString noteText =
        _("NOTE: Logging preferences are available for computer accounts with Admin privileges "
          "only.");
    auto* note = new wxStaticText(this, ID_LBE_NOTE, noteText, wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_CENTRE_HORIZONTAL, "ID_LBE_NOTE");
    note->Wrap(layout.X(kNoteWidth));

    chk32BitApps->Bind(wxEVT_CHECKBOX, &SettingsLoggingPnl::On32BitAppsClick, this);
    chk64BitApps->Bind(wxEVT_CHECKBOX, &SettingsLoggingPnl::On64BitAppsClick, this);
    btnBrowse32BitDirectory->Bind(wxEVT_BUTTON, &SettingsLoggingPnl::OnBrowse32BitDirectoryClick,
                                  this);
    btnBrowse64BitDirectory->Bind(wxEVT_BUTTON, &SettingsLoggingPnl::OnBrowse64BitDirectoryClick,
                                  this);

    // The rows borrow their controls, which the panel owns as their parent and destroys. Both rows
    // must be filled before LoadRow or the size handler uses them.
    row32 = {&component.x86, chk32BitApps, txt32BitDirectory, btnBrowse32BitDirectory};
    row64 = {&component.x64, chk64BitApps, txt64BitDirectory, btnBrowse64BitDirectory};
    LoadRow(row32);
    // Even when it is hidden, row64 keeps its keys and real controls, so SaveSettings and the size
    // handler can treat both rows alike.
    if (is64BitPlatform) {
        LoadRow(row64);
    } else {
        // Without 64-bit applications the row goes, unticked and empty, and
        // saves its log switched off; the groups close up.
        EnableRow(row64);
        for (wxWindow* window : std::initializer_list<wxWindow*>{chk64BitApps, txt64BitDirectory,
                                                                 btnBrowse64BitDirectory})
            window->Hide();
    }
    using pagelayout::Group;
    // Checkboxes are indented by 18 and the fields beneath them by 36.
    pagelayout::StackGroups(
        {Group{preferenceGroup,
               {{{heading}},
                {{chk32BitApps}, kFieldIndent},
                {{txt32BitDirectory, btnBrowse32BitDirectory}, 2 * kFieldIndent},
                {{chk64BitApps}, kFieldIndent},
                {{txt64BitDirectory, btnBrowse64BitDirectory}, 2 * kFieldIndent}}},
         Group{noteGroup, {{{note}}}}},
        0);
    SetSize(pagelayout::NeededSize(this, kPageSize));
    pagelayout::StretchGroups(this);

    // Fields and the note use the page's width, however wide the dialog
    // makes it; the Browse buttons keep to the right edge.
    Bind(wxEVT_SIZE, [this, note, noteText](wxSizeEvent& event) {
        // Skipping the event lets the panel's normal size handling run as well.
        event.Skip();
        const int width = event.GetSize().x;
        for (const Row* row : {&row32, &row64}) {
            const int browseX = width - pagelayout::kInset - row->browse->GetSize().x;
            row->browse->Move(browseX, row->browse->GetPosition().y);
            const wxPoint field = row->field->GetPosition();
            // The field ends 6 pixels before its button: with the button at 320 and the field at
            // 40, the width is 320 - 6 - 40 = 274. The -1 leaves the height to the control's
            // default.
            row->field->SetSize(field.x, field.y, browseX - 6 - field.x, -1);
        }
        // Wrap only adds breaks to the current label, so without this reset a page made wider
        // would keep the breaks of the narrower one.
        note->SetLabel(noteText);
        note->Wrap(width - 2 * pagelayout::kInset);
        // Centring has to follow wrapping, which changes the note's width: a note 300 wide on a
        // page of 408 starts at 54.
        note->Move((width - note->GetSize().x) / 2, note->GetPosition().y);
    });
}

// The two parts are joined as they are, so the folder has to end with a path separator. Given
// "D:\Logs\", the 32-bit CSP row yields "D:\Logs\CSP_x86.LOG".
wxString SettingsLoggingPnl::DefaultLogFile(const RowKeys& keys) const
{
    // The store forms its defaults and its reset values from the same folder.
    return settings->GetDefaultLogFolder() + keys.fileName;
}

void SettingsLoggingPnl::LoadRow(const Row& row)
{
    // The -> binds tighter than ->*, so the accessor is first fetched from the row's keys and then
    // called on the store. The outer parentheses are needed for the call.
    row.box->SetValue((settings->*row.keys->isEnabled)());
    row.field->ChangeValue((settings->*row.keys->location)());
    // SetValue raises no click event, so the field and button are matched to the box here, after
    // it has its value.
    EnableRow(row);
}

// Switching a row off greys its field but keeps the text, so ticking the box again before saving
// brings the same path back into use.
void SettingsLoggingPnl::EnableRow(const Row& row)
{
    row.field->Enable(row.box->GetValue());
    row.browse->Enable(row.box->GetValue());
}

// Saving an unticked row replaces a custom location in the store, while the field on the page goes
// on showing the old path.
void SettingsLoggingPnl::SaveRow(const Row& row)
{
    const bool on = row.box->GetValue();
    (settings->*row.keys->setEnabled)(on);
    (settings->*row.keys->setLocation)(on ? row.field->GetValue() : DefaultLogFile(*row.keys));
}

// Nothing is checked here, and a hidden 64-bit row is written like the other.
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
    // The name offered is the row's standard file name, even if the saved location uses another.
    // Without wxFD_OVERWRITE_PROMPT, picking an existing file asks no question.
    wxFileDialog dialog(this, wxGetTranslation(component.dialogCaption), LogFolderOf(saved),
                        row.keys->fileName, kLogFileFilter, wxFD_SAVE);
    dialog.Centre();
    // Cancelling leaves the field as it was.
    if (dialog.ShowModal() != wxID_OK)
        return;
    // Only the path is kept; the file is neither created nor opened.
    row.field->ChangeValue(dialog.GetPath());
    row.field->SelectAll();
    row.field->SetFocus();
}

// Only the controls change on a click; the store learns of the switch in SaveSettings.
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

// The default argument asks wxWidgets about the operating system, not about this build, so a
// 32-bit build on a 64-bit system still shows both rows.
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
