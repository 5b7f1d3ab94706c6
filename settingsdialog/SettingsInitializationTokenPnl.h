// SettingsInitializationTokenPnl.h - the settings page of what a token gets
// when it is initialized: its label (optionally followed by the card's
// serial number) and the largest number of RSA key pairs.
#ifndef TOVRIK_SETTINGSDIALOG_SETTINGSINITIALIZATIONTOKENPNL_H
#define TOVRIK_SETTINGSDIALOG_SETTINGSINITIALIZATIONTOKENPNL_H

#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "FieldByteLimit.h"

class TovrikSettings;

class SettingsInitializationTokenPnl : public wxPanel {
public:
    static const long ID_GBX_TOKEN_LABEL;
    static const long ID_TXT_TOKEN_LABEL;
    static const long ID_CHK_APPEND_SERIAL_NO;
    static const long ID_GBX_KEYPAIRS;
    static const long ID_LBE_MAX_KEYPAIRS;
    static const long ID_TXT_MAX_KEYPAIRS;
    static const long ID_SPIN_MAX_KEYPAIRS;
    static const long ID_CHK_USE_TVL_DEFAULT_SETTING;

    // The label field's limits, in the bytes of the label's UTF-8 form that
    // the token stores: the serial number and its separator must still fit
    // behind the label when they are appended.
    static constexpr int kMaxLabelLength = 32;
    static constexpr int kMaxLabelLengthWithSerial = 19;

    // Builds the page hidden and loads its three keys.
    SettingsInitializationTokenPnl(wxWindow* parent, TovrikSettings* settings);

    // True when the label may be saved; otherwise message holds the
    // sentence to show and the label field has the focus.
    bool ValidateSettings(wxString& message);
    // Writes the label, the append flag and the key pair count into the store.
    void SaveSettings();

private:
    void OnAppendSerialNoClick(wxCommandEvent& event);
    void OnMaxKeyPairsSpin(wxCommandEvent& event);
    void OnUseDefaultLabelClick(wxCommandEvent& event);

    TovrikSettings* settings;
    wxCheckBox* chkUseDefaultSetting;
    wxTextCtrl* txtMaxKeyPairs;
    wxCheckBox* chkAppendSerialNo;
    wxSpinButton* spinMaxKeyPairs;
    wxTextCtrl* txtTokenLabel;
    FieldByteLimit labelLimit;
    wxStaticBox* gbxKeyPairs;
};

#endif
