// SettingsInitializationPINPnl.h - the settings page of one PIN kind: how a
// new token's User PIN (userType 1) or SO PIN (userType 0) is obtained, its
// default value with a strength word, its length range, error limit and the
// character classes of a random PIN. The dialog builds it twice.
#ifndef TOVRIK_SETTINGSDIALOG_SETTINGSINITIALIZATIONPINPNL_H
#define TOVRIK_SETTINGSDIALOG_SETTINGSINITIALIZATIONPINPNL_H

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "SettingsRules.h"

class TovrikSettings;

class SettingsInitializationPINPnl : public wxPanel {
public:
    // Shared by both instances; names repeat, so tests scope by page.
    static const long ID_GBX_RANDOMIZATION_SETTINGS;
    static const long ID_GBX_PIN_ATTRIBUTES;
    static const long ID_GBX_PIN_VALUE;
    static const long ID_GBX_PIN_TYPE;
    static const long ID_LBE_PIN_TYPE;
    static const long ID_LBE_PIN_VALUE_DESCRIPTION;
    static const long ID_CMB_PIN_TYPE;
    static const long ID_LBE_PIN_VALUE;
    static const long ID_TXT_PIN_VALUE;
    static const long ID_CHK_SHOW_CHARACTERS;
    static const long ID_LBE_PIN_STRENGTH_VALUE;
    static const long ID_LBE_PIN_STRENGTH;
    static const long ID_TXT_MIN_LEN;
    static const long ID_LBE_MIN_LEN;
    static const long ID_LBE_RANDOM_PIN_LENGTH;
    static const long ID_LBE_MAX_LEN;
    static const long ID_LBE_ERROR_LIMIT;
    static const long ID_TXT_ERROR_LIMIT;
    static const long ID_TXT_RANDOM_PIN_LEN;
    static const long ID_TXT_MAX_LEN;
    static const long ID_SPIN_MIN_LEN;
    static const long ID_SPIN_ERROR_LIMIT;
    static const long ID_SPIN_RANDOM_PIN_LEN;
    static const long ID_SPIN_MAX_LEN;
    static const long ID_CHK_USE_NUMBERS;
    static const long ID_CHK_USE_LETTERS;
    static const long ID_CHK_USE_SYMBOLS;
    static const long ID_CHK_USE_UPPERCASE;
    static const long ID_CHK_USE_LOWERCASE;
    static const long ID_CHK_USE_TVL_DEFAULT_PIN;
    static const long ID_TXT_PIN_VALUE_CHAR;

    SettingsInitializationPINPnl(wxWindow* parent, int userType, TovrikSettings* settings);

    // True when the page may be saved; otherwise message holds the sentence
    // to show (and, for a bad value, the value field has the focus).
    bool ValidateSettings(wxString& message);
    // Writes the ten keys of the page's PIN kind into the store.
    void SaveSettings();
    // Shows the controls of one PIN type and lays the groups out for it.
    void ShowPINTypeControls(int pinType);

private:
    // A spin button with its read-only number beside it.
    struct SpinRow {
        wxStaticText* label;
        wxTextCtrl* text;
        wxSpinButton* spin;
    };

    void OnPINTypeSelect(wxCommandEvent& event);
    void OnPINValueText(wxCommandEvent& event);
    void OnPINValueCharText(wxCommandEvent& event);
    void OnShowCharactersClick(wxCommandEvent& event);
    void OnMinLengthSpin(wxCommandEvent& event);
    void OnMaxLengthSpin(wxCommandEvent& event);
    void OnRandomPINLengthSpin(wxCommandEvent& event);
    void OnErrorLimitSpin(wxCommandEvent& event);
    void OnUseNumbersClick(wxCommandEvent& event);
    void OnUseLettersClick(wxCommandEvent& event);
    void OnUseSymbolsClick(wxCommandEvent& event);
    void OnUseUppercaseClick(wxCommandEvent& event);
    void OnUseLowercaseClick(wxCommandEvent& event);
    void OnUseDefaultPINClick(wxCommandEvent& event);

    SpinRow MakeSpinRow(long labelId, const wxString& label, const char* labelName, long textId,
                        const wxString& text, const char* textName, long spinId,
                        const char* spinName, int low, int high, int value);
    // Returns the x after the row's spin button.
    int PlaceSpinRow(const SpinRow& row, int x, int y);
    void ShowSpinRow(const SpinRow& row, bool show);
    void ShowSpinValue(const SpinRow& row);
    // Copies a user edit of one value field into the other and rates it.
    void TakeValueEdit(wxTextCtrl* edited, wxTextCtrl* twin);
    void UpdateStrength(const wxString& value);
    wxTextCtrl* VisibleValueField() const;
    // Re-ticks `keep` with the message when no class would be left.
    bool RefuseIfNoClassLeft(wxCheckBox* keep);
    void LetterCaseClicked(wxCheckBox* clicked, wxCheckBox* other);
    PINPageValues ShownValues() const;

    TovrikSettings* settings;
    int userType;
    wxStaticBox* gbxRandomization;
    wxStaticBox* gbxValue;
    wxStaticBox* gbxAttributes;
    wxStaticBox* gbxType;
    wxStaticText* lbePINType;
    wxChoice* cmbPINType;
    wxStaticText* lbeDescription;
    wxStaticText* lbePINValue;
    wxTextCtrl* txtPINValue;
    wxTextCtrl* txtPINValueChar;
    wxCheckBox* chkShowCharacters;
    wxStaticText* lbeStrength;
    wxStaticText* lbeStrengthValue;
    wxCheckBox* chkUseDefaultPIN;
    SpinRow minLength;
    SpinRow maxLength;
    SpinRow errorLimit;
    SpinRow randomLength;
    wxCheckBox* chkUseNumbers;
    wxCheckBox* chkUseLetters;
    wxCheckBox* chkUseSymbols;
    wxCheckBox* chkUseUppercase;
    wxCheckBox* chkUseLowercase;
};

#endif
