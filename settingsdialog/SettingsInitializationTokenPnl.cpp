// SettingsInitializationTokenPnl.cpp - the token initialization page.
#include "SettingsInitializationTokenPnl.h"

#include <wx/intl.h>
#include <wx/stattext.h>

#include "DialogLayout.h"
#include "WindowIds.h"
#include "PageLayout.h"
#include "SettingsRules.h"
#include "TextConversion.h"
#include "TovrikSettings.h"

// Builds a panel that edits a token's label, an append flag and a key pair limit, loading all
// three from the settings store in the constructor. Edits stay in the controls until SaveSettings
// copies them into the store. ValidateSettings judges only the label and SaveSettings checks
// nothing, so a caller has to validate first. The handlers keep dependent controls in step: the
// default-label box fills and locks the label, the append box switches its byte limit, and the
// spin arrows feed the read-only count.
const long SettingsInitializationTokenPnl::ID_GBX_TOKEN_LABEL = NewWindowId();
const long SettingsInitializationTokenPnl::ID_TXT_TOKEN_LABEL = NewWindowId();
const long SettingsInitializationTokenPnl::ID_CHK_APPEND_SERIAL_NO = NewWindowId();
const long SettingsInitializationTokenPnl::ID_GBX_KEYPAIRS = NewWindowId();
const long SettingsInitializationTokenPnl::ID_LBE_MAX_KEYPAIRS = NewWindowId();
const long SettingsInitializationTokenPnl::ID_TXT_MAX_KEYPAIRS = NewWindowId();
const long SettingsInitializationTokenPnl::ID_SPIN_MAX_KEYPAIRS = NewWindowId();
const long SettingsInitializationTokenPnl::ID_CHK_USE_TVL_DEFAULT_SETTING = NewWindowId();

namespace {

constexpr int kMinKeyPairs = 1;
constexpr int kMaxKeyPairs = 10;

const wxSize kPageSize(408, 300);
constexpr int kLabelFieldWidth = 388;
constexpr int kCountWidth = 40;

}  // namespace

SettingsInitializationTokenPnl::SettingsInitializationTokenPnl(wxWindow* parent,
                                                               TovrikSettings* settings)
    : settings(settings)
{
    // Hiding before Create makes the native window come up hidden, so the half-built page does not
    // flash on screen.
    Hide();
    Create(parent, wxID_ANY, wxDefaultPosition, kPageSize, wxTAB_TRAVERSAL, "wxID_ANY");
    const DialogLayout layout(this);

    // A static box is a sibling of the controls it frames, so it is created before them; otherwise
    // it could lie on top of them.
    auto* labelGroup = new wxStaticBox(this, ID_GBX_TOKEN_LABEL, _("Token Label"),
                                       wxDefaultPosition, wxSize(kPageSize.x, -1), 0,
                                       "ID_GBX_TOKEN_LABEL");
    txtTokenLabel = new wxTextCtrl(this, ID_TXT_TOKEN_LABEL, kDefaultTokenLabel, wxDefaultPosition,
                                   wxSize(layout.X(kLabelFieldWidth), -1), 0, wxDefaultValidator,
                                   "ID_TXT_TOKEN_LABEL");
    // The limit counts UTF-8 bytes, which wxTextCtrl's own SetMaxLength cannot do: 32 Cyrillic
    // letters are 32 characters but 64 bytes.
    labelLimit.Attach(txtTokenLabel, kMaxLabelLength);
    chkAppendSerialNo = new wxCheckBox(this, ID_CHK_APPEND_SERIAL_NO,
                                       _("Append Card Serial Number to Label"), wxDefaultPosition,
                                       wxDefaultSize, 0, wxDefaultValidator,
                                       "ID_CHK_APPEND_SERIAL_NO");
    gbxKeyPairs = new wxStaticBox(this, ID_GBX_KEYPAIRS, _("Token Key Pairs"), wxDefaultPosition,
                                  wxSize(kPageSize.x, -1), 0, "ID_GBX_KEYPAIRS");
    auto* countLabel = new wxStaticText(this, ID_LBE_MAX_KEYPAIRS, _("Maximum RSA Key Pairs:"),
                                        wxDefaultPosition, wxDefaultSize, 0, "ID_LBE_MAX_KEYPAIRS");
    txtMaxKeyPairs = new wxTextCtrl(this, ID_TXT_MAX_KEYPAIRS, "10", wxDefaultPosition,
                                    wxSize(layout.X(kCountWidth), -1), wxTE_READONLY, wxDefaultValidator,
                                    "ID_TXT_MAX_KEYPAIRS");
    txtMaxKeyPairs->SetMaxLength(2);
    // With wxSP_WRAP, stepping up from 10 goes to 1 and stepping down from 1 goes to 10.
    spinMaxKeyPairs = new wxSpinButton(this, ID_SPIN_MAX_KEYPAIRS, wxDefaultPosition,
                                       wxDefaultSize, wxSP_VERTICAL | wxSP_ARROW_KEYS | wxSP_WRAP,
                                       "ID_SPIN_MAX_KEYPAIRS");
    spinMaxKeyPairs->SetValue(kMaxKeyPairs);
    spinMaxKeyPairs->SetRange(kMinKeyPairs, kMaxKeyPairs);
    chkUseDefaultSetting = new wxCheckBox(this, ID_CHK_USE_TVL_DEFAULT_SETTING,
                                          _("Use TVL Default Token Label"), wxDefaultPosition,
                                          wxDefaultSize, 0, wxDefaultValidator,
                                          "ID_CHK_USE_TVL_DEFAULT_SETTING");

    using pagelayout::Group;
    // These lists, not the order of creation, decide where controls stand: the default-label box
    // is created last but belongs to the first group.
    pagelayout::StackGroups(
        {Group{labelGroup, {{{txtTokenLabel}}, {{chkAppendSerialNo}}, {{chkUseDefaultSetting}}}},
         Group{gbxKeyPairs, {{{countLabel, txtMaxKeyPairs, spinMaxKeyPairs}}}}},
        0);
    SetSize(pagelayout::NeededSize(this, kPageSize));
    pagelayout::StretchGroups(this);

    chkAppendSerialNo->Bind(wxEVT_CHECKBOX, &SettingsInitializationTokenPnl::OnAppendSerialNoClick,
                            this);
    spinMaxKeyPairs->Bind(wxEVT_SCROLL_THUMBTRACK, &SettingsInitializationTokenPnl::OnMaxKeyPairsSpin,
                          this);
    chkUseDefaultSetting->Bind(wxEVT_CHECKBOX,
                               &SettingsInitializationTokenPnl::OnUseDefaultLabelClick, this);

    const wxString label = settings->GetTokenLabel();
    txtTokenLabel->ChangeValue(label);
    // The store has no key for this box, so its tick is derived from the label. A typed label
    // equal to the default therefore comes back ticked and locked.
    if (label == kDefaultTokenLabel) {
        chkUseDefaultSetting->SetValue(true);
        txtTokenLabel->Disable();
    }
    // SetValue sends no checkbox event, so OnAppendSerialNoClick does not run here and the tighter
    // limit has to be set by hand.
    chkAppendSerialNo->SetValue(settings->GetIsAppendSerialNumberToLabel());
    // A longer loaded label stays whole; only what is typed is limited.
    if (chkAppendSerialNo->GetValue())
        labelLimit.SetLimit(kMaxLabelLengthWithSerial);
    spinMaxKeyPairs->SetValue(settings->GetMaxRSAKeyPairs());
    // The text is taken from the spin button, not from the store, so that field and arrows agree.
    txtMaxKeyPairs->ChangeValue(wxString::Format("%d", spinMaxKeyPairs->GetValue()));
}

// On success message is left untouched. A label that was too long is replaced by its shortened
// form, yet the result is still false, so the user sees the new text before it can be saved.
bool SettingsInitializationTokenPnl::ValidateSettings(wxString& message)
{
    const TokenLabelCheck check =
        CheckTokenLabel(txtTokenLabel->GetValue(), chkUseDefaultSetting->GetValue());
    if (check.ok)
        return true;
    message = check.message;
    if (check.trimmed) {
        txtTokenLabel->ChangeValue(check.text);
        txtTokenLabel->SetInsertionPointEnd();
    } else if (check.selectAll) {
        txtTokenLabel->SelectAll();
    }
    txtTokenLabel->SetFocus();
    return false;
}

// The label is stored without any serial number; only the flag records that one is wanted. The
// count comes from the spin button, so no text has to be parsed.
void SettingsInitializationTokenPnl::SaveSettings()
{
    settings->SetTokenLabel(txtTokenLabel->GetValue());
    settings->SetIsAppendSerialNumberToLabel(chkAppendSerialNo->GetValue());
    settings->SetMaxRSAKeyPairs(spinMaxKeyPairs->GetValue());
}

// Ticking overwrites whatever was typed, and unticking does not bring it back: the default text
// stays, selected, ready to be typed over.
void SettingsInitializationTokenPnl::OnUseDefaultLabelClick(wxCommandEvent&)
{
    if (chkUseDefaultSetting->GetValue()) {
        txtTokenLabel->ChangeValue(kDefaultTokenLabel);
        txtTokenLabel->Disable();
        return;
    }
    // Enabling comes first because a disabled control cannot take the focus.
    txtTokenLabel->Enable();
    txtTokenLabel->SelectAll();
    txtTokenLabel->SetFocus();
}

void SettingsInitializationTokenPnl::OnAppendSerialNoClick(wxCommandEvent&)
{
    if (chkAppendSerialNo->GetValue()) {
        // At most the first 19 bytes stay, in whole characters.
        const wxString label = txtTokenLabel->GetValue();
        // Twenty ASCII letters lose the last one; ten two-byte letters make 20 bytes, so nine of
        // them, 18 bytes, are kept.
        const wxString kept = Utf8Prefix(label, kMaxLabelLengthWithSerial);
        if (kept != label)
            txtTokenLabel->ChangeValue(kept);
        labelLimit.SetLimit(kMaxLabelLengthWithSerial);
    } else {
        // Unticking only widens the limit again; characters cut off earlier are not restored.
        labelLimit.SetLimit(kMaxLabelLength);
    }
    txtTokenLabel->SetInsertionPointEnd();
    txtTokenLabel->SetFocus();
}

void SettingsInitializationTokenPnl::OnMaxKeyPairsSpin(wxCommandEvent&)
{
    txtMaxKeyPairs->ChangeValue(wxString::Format("%d", spinMaxKeyPairs->GetValue()));
    txtMaxKeyPairs->SelectAll();
    txtMaxKeyPairs->SetFocus();
}
