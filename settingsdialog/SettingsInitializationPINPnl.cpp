// SettingsInitializationPINPnl.cpp - the User PIN and SO PIN pages.
#include "SettingsInitializationPINPnl.h"

#include <wx/intl.h>

#include "MainWindowIds.h"
#include "PINSettingsKeys.h"
#include "SettingsMessage.h"
#include "TovrikSettings.h"

const long SettingsInitializationPINPnl::ID_GBX_RANDOMIZATION_SETTINGS = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_GBX_PIN_ATTRIBUTES = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_GBX_PIN_VALUE = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_GBX_PIN_TYPE = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_LBE_PIN_TYPE = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_LBE_PIN_VALUE_DESCRIPTION = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_CMB_PIN_TYPE = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_LBE_PIN_VALUE = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_TXT_PIN_VALUE = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_CHK_SHOW_CHARACTERS = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_LBE_PIN_STRENGTH_VALUE = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_LBE_PIN_STRENGTH = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_TXT_MIN_LEN = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_LBE_MIN_LEN = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_LBE_RANDOM_PIN_LENGTH = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_LBE_MAX_LEN = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_LBE_ERROR_LIMIT = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_TXT_ERROR_LIMIT = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_TXT_RANDOM_PIN_LEN = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_TXT_MAX_LEN = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_SPIN_MIN_LEN = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_SPIN_ERROR_LIMIT = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_SPIN_RANDOM_PIN_LEN = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_SPIN_MAX_LEN = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_CHK_USE_NUMBERS = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_CHK_USE_LETTERS = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_CHK_USE_SYMBOLS = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_CHK_USE_UPPERCASE = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_CHK_USE_LOWERCASE = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_CHK_USE_TVL_DEFAULT_PIN = NewMainWindowId();
const long SettingsInitializationPINPnl::ID_TXT_PIN_VALUE_CHAR = NewMainWindowId();

namespace {

constexpr int kMaxPINValueLength = 8;

// The page's geometry in one place. Groups stand one under another across
// the page's width, kGroupGap apart; rows inside a group are kRowStep apart.
const wxSize kPageSize(408, 300);
constexpr int kWidth = 408;
constexpr int kGroupGap = 8;
constexpr int kGroupTopInset = 22;
constexpr int kRowStep = 32;
constexpr int kBoxStep = 21;
const wxRect kTypeGroup(0, 0, kWidth, 58);
const wxPoint kTypeLabel(10, 28);
const wxRect kTypeChoice(90, 20, 220, -1);
constexpr int kDescriptionHeight = 18;
constexpr int kValueGroupTall = 128;   // Default Value: value, strength, box
constexpr int kValueGroupShort = 46;   // other types: the description only
constexpr int kValueLabelWidth = 74;
constexpr int kValueFieldX = 90;
constexpr int kValueFieldWidth = 150;
constexpr int kStrengthX = 250;
// Spin rows: label, number, spin; the right column starts at kRightColumn.
constexpr int kLeftColumn = 10;
constexpr int kRightColumn = 210;
constexpr int kSpinLabelWidth = 124;
constexpr int kSpinTextWidth = 36;
constexpr int kIndent = 20;

// The sentence under "Value" for a PIN type, by page.
wxString Description(int pinType, int userType)
{
    const bool so = userType == 0;
    switch (pinType) {
    case kPINTypeDefault:
        return so ? _("SO PIN will be automatically set to default value upon initialization.")
                  : _("User PIN will be automatically set to default value upon initialization.");
    case kPINTypeManual:
        return so ? _("SO PIN will be set by the administrator upon initialization.")
                  : _("User PIN will be set by the administrator upon initialization.");
    case kPINTypeRandom:
        return so ? _("SO PIN will be set with a random value upon initialization.")
                  : _("User PIN will be set with a random value upon initialization.");
    default:
        return wxString();
    }
}

wxCheckBox* MakeCheckBox(wxWindow* parent, long id, const wxString& text, const char* name)
{
    auto* box = new wxCheckBox(parent, id, text, wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, name);
    box->Hide();
    return box;
}

}  // namespace

SettingsInitializationPINPnl::SettingsInitializationPINPnl(wxWindow* parent, int userType,
                                                           TovrikSettings* settings)
    : settings(settings), userType(userType)
{
    Create(parent, wxID_ANY, wxDefaultPosition, kPageSize, wxTAB_TRAVERSAL, "wxID_ANY");
    const bool so = userType == 0;

    gbxType = new wxStaticBox(this, ID_GBX_PIN_TYPE, so ? _("SO PIN Type") : _("User PIN Type"),
                              kTypeGroup.GetPosition(), kTypeGroup.GetSize(), 0, "ID_GBX_PIN_TYPE");
    new wxStaticText(this, ID_LBE_PIN_TYPE, _("Type:"), kTypeLabel, wxDefaultSize, 0,
                     "ID_LBE_PIN_TYPE");
    const wxString types[] = {_("Default Value"), _("Manual Input"), _("Randomly Generated")};
    cmbPINType = new wxChoice(this, ID_CMB_PIN_TYPE, kTypeChoice.GetPosition(),
                              kTypeChoice.GetSize(), 3, types, 0, wxDefaultValidator,
                              "ID_CMB_PIN_TYPE");
    cmbPINType->SetSelection(kPINTypeDefault);

    gbxValue = new wxStaticBox(this, ID_GBX_PIN_VALUE, so ? _("SO PIN Value") : _("User PIN Value"),
                               wxDefaultPosition, wxDefaultSize, 0, "ID_GBX_PIN_VALUE");
    lbeDescription = new wxStaticText(this, ID_LBE_PIN_VALUE_DESCRIPTION, Description(0, userType),
                                      wxDefaultPosition, wxSize(kWidth - 16, kDescriptionHeight),
                                      wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE,
                                      "ID_LBE_PIN_VALUE_DESCRIPTION");
    lbeDescription->SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_ITALIC,
                                   wxFONTWEIGHT_NORMAL, false, "Arial"));
    lbeDescription->SetBackgroundColour(wxColour(192, 192, 192));
    lbePINValue = new wxStaticText(this, ID_LBE_PIN_VALUE, _("Value:"), wxDefaultPosition,
                                   wxSize(kValueLabelWidth, -1),
                                   wxALIGN_RIGHT | wxST_NO_AUTORESIZE, "ID_LBE_PIN_VALUE");
    txtPINValue = new wxTextCtrl(this, ID_TXT_PIN_VALUE, wxEmptyString, wxDefaultPosition,
                                 wxSize(kValueFieldWidth, -1), wxTE_PASSWORD, wxDefaultValidator,
                                 "ID_TXT_PIN_VALUE");
    txtPINValue->SetMaxLength(kMaxPINValueLength);
    chkShowCharacters = MakeCheckBox(this, ID_CHK_SHOW_CHARACTERS, _("Show characters"),
                                     "ID_CHK_SHOW_CHARACTERS");
    lbeStrength = new wxStaticText(this, ID_LBE_PIN_STRENGTH, _("Strength:"), wxDefaultPosition,
                                   wxDefaultSize, 0, "ID_LBE_PIN_STRENGTH");
    lbeStrengthValue = new wxStaticText(this, ID_LBE_PIN_STRENGTH_VALUE, _("WEAK"),
                                        wxDefaultPosition, wxSize(kWidth - kStrengthX - 10, -1),
                                        wxST_NO_AUTORESIZE, "ID_LBE_PIN_STRENGTH_VALUE");
    lbeStrengthValue->SetFont(
        wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, true, "Arial"));

    gbxAttributes = new wxStaticBox(this, ID_GBX_PIN_ATTRIBUTES,
                                    so ? _("SO PIN Attributes") : _("User PIN Attributes"),
                                    wxDefaultPosition, wxDefaultSize, 0, "ID_GBX_PIN_ATTRIBUTES");
    minLength = MakeSpinRow(ID_LBE_MIN_LEN, _("Minimum Length:"), "ID_LBE_MIN_LEN", ID_TXT_MIN_LEN,
                            "4", "ID_TXT_MIN_LEN", ID_SPIN_MIN_LEN, "ID_SPIN_MIN_LEN", 4, 8, 4);
    randomLength = MakeSpinRow(ID_LBE_RANDOM_PIN_LENGTH, _("PIN Length:"),
                               "ID_LBE_RANDOM_PIN_LENGTH", ID_TXT_RANDOM_PIN_LEN, "8",
                               "ID_TXT_RANDOM_PIN_LEN", ID_SPIN_RANDOM_PIN_LEN,
                               "ID_SPIN_RANDOM_PIN_LEN", 4, 8, 8);
    maxLength = MakeSpinRow(ID_LBE_MAX_LEN, _("Maximum Length:"), "ID_LBE_MAX_LEN", ID_TXT_MAX_LEN,
                            "8", "ID_TXT_MAX_LEN", ID_SPIN_MAX_LEN, "ID_SPIN_MAX_LEN", 4, 8, 8);
    errorLimit = MakeSpinRow(ID_LBE_ERROR_LIMIT, _("Error Limit:"), "ID_LBE_ERROR_LIMIT",
                             ID_TXT_ERROR_LIMIT, "8", "ID_TXT_ERROR_LIMIT", ID_SPIN_ERROR_LIMIT,
                             "ID_SPIN_ERROR_LIMIT", 1, 5, 5);

    gbxRandomization = new wxStaticBox(this, ID_GBX_RANDOMIZATION_SETTINGS,
                                       _("Randomization Settings"), wxDefaultPosition,
                                       wxDefaultSize, 0, "ID_GBX_RANDOMIZATION_SETTINGS");
    gbxRandomization->Hide();
    chkUseNumbers = MakeCheckBox(this, ID_CHK_USE_NUMBERS, _("Use numbers"), "ID_CHK_USE_NUMBERS");
    chkUseLetters = MakeCheckBox(this, ID_CHK_USE_LETTERS, _("Use letters"), "ID_CHK_USE_LETTERS");
    chkUseUppercase = MakeCheckBox(this, ID_CHK_USE_UPPERCASE, _("Uppercase"),
                                   "ID_CHK_USE_UPPERCASE");
    chkUseLowercase = MakeCheckBox(this, ID_CHK_USE_LOWERCASE, _("Lowercase"),
                                   "ID_CHK_USE_LOWERCASE");
    chkUseSymbols = MakeCheckBox(this, ID_CHK_USE_SYMBOLS, _("Use symbols"), "ID_CHK_USE_SYMBOLS");
    chkUseDefaultPIN = new wxCheckBox(
        this, ID_CHK_USE_TVL_DEFAULT_PIN,
        so ? _("Use TVL Default SO PIN Value") : _("Use TVL Default User PIN Value"),
        wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "ID_CHK_USE_TVL_DEFAULT_PIN");

    cmbPINType->Bind(wxEVT_CHOICE, &SettingsInitializationPINPnl::OnPINTypeSelect, this);
    txtPINValue->Bind(wxEVT_TEXT, &SettingsInitializationPINPnl::OnPINValueText, this);
    chkShowCharacters->Bind(wxEVT_CHECKBOX, &SettingsInitializationPINPnl::OnShowCharactersClick,
                            this);
    minLength.spin->Bind(wxEVT_SCROLL_THUMBTRACK, &SettingsInitializationPINPnl::OnMinLengthSpin,
                         this);
    errorLimit.spin->Bind(wxEVT_SCROLL_THUMBTRACK, &SettingsInitializationPINPnl::OnErrorLimitSpin,
                          this);
    randomLength.spin->Bind(wxEVT_SCROLL_THUMBTRACK,
                            &SettingsInitializationPINPnl::OnRandomPINLengthSpin, this);
    maxLength.spin->Bind(wxEVT_SCROLL_THUMBTRACK, &SettingsInitializationPINPnl::OnMaxLengthSpin,
                         this);
    chkUseNumbers->Bind(wxEVT_CHECKBOX, &SettingsInitializationPINPnl::OnUseNumbersClick, this);
    chkUseLetters->Bind(wxEVT_CHECKBOX, &SettingsInitializationPINPnl::OnUseLettersClick, this);
    chkUseSymbols->Bind(wxEVT_CHECKBOX, &SettingsInitializationPINPnl::OnUseSymbolsClick, this);
    chkUseUppercase->Bind(wxEVT_CHECKBOX, &SettingsInitializationPINPnl::OnUseUppercaseClick, this);
    chkUseLowercase->Bind(wxEVT_CHECKBOX, &SettingsInitializationPINPnl::OnUseLowercaseClick, this);
    chkUseDefaultPIN->Bind(wxEVT_CHECKBOX, &SettingsInitializationPINPnl::OnUseDefaultPINClick,
                           this);

    // The plain twin of the value field, for "Show characters".
    txtPINValueChar = new wxTextCtrl(this, ID_TXT_PIN_VALUE_CHAR, wxEmptyString, wxDefaultPosition,
                                     wxSize(kValueFieldWidth, -1), 0, wxDefaultValidator,
                                     "ID_TXT_PIN_VALUE_CHAR");
    txtPINValueChar->SetMaxLength(kMaxPINValueLength);
    txtPINValueChar->Hide();
    txtPINValueChar->Bind(wxEVT_TEXT, &SettingsInitializationPINPnl::OnPINValueCharText, this);

    // Load. A type outside the three counts as random, as the token
    // initialization reads it; spins keep their range and the numbers
    // beside them show what the spins hold.
    const PINPageValues stored = LoadPINSettings(*settings, userType);
    const int type = stored.type >= kPINTypeDefault && stored.type <= kPINTypeRandom
                         ? stored.type
                         : kPINTypeRandom;
    cmbPINType->SetSelection(type);
    txtPINValue->ChangeValue(stored.defaultValue);
    txtPINValueChar->ChangeValue(stored.defaultValue);
    const std::pair<const SpinRow*, int> spins[] = {{&errorLimit, stored.errorLimit},
                                                    {&minLength, stored.minLength},
                                                    {&maxLength, stored.maxLength},
                                                    {&randomLength, stored.randomLength}};
    for (const auto& [row, value] : spins) {
        row->spin->SetValue(value);
        row->text->ChangeValue(wxString::Format("%d", row->spin->GetValue()));
    }
    chkUseNumbers->SetValue(stored.classes.numbers);
    chkUseLowercase->SetValue(stored.classes.lowercase);
    chkUseUppercase->SetValue(stored.classes.uppercase);
    chkUseLetters->SetValue(stored.classes.lowercase || stored.classes.uppercase);
    chkUseSymbols->SetValue(stored.classes.symbols);

    ShowPINTypeControls(cmbPINType->GetSelection());
}

SettingsInitializationPINPnl::SpinRow SettingsInitializationPINPnl::MakeSpinRow(
    long labelId, const wxString& label, const char* labelName, long textId, const wxString& text,
    const char* textName, long spinId, const char* spinName, int low, int high, int value)
{
    SpinRow row;
    row.label = new wxStaticText(this, labelId, label, wxDefaultPosition,
                                 wxSize(kSpinLabelWidth, -1), wxST_NO_AUTORESIZE, labelName);
    row.text = new wxTextCtrl(this, textId, text, wxDefaultPosition, wxSize(kSpinTextWidth, -1),
                              wxTE_READONLY, wxDefaultValidator, textName);
    row.spin = new wxSpinButton(this, spinId, wxDefaultPosition, wxDefaultSize,
                                wxSP_VERTICAL | wxSP_ARROW_KEYS | wxSP_WRAP, spinName);
    row.spin->SetRange(low, high);
    row.spin->SetValue(value);
    return row;
}

void SettingsInitializationPINPnl::PlaceSpinRow(const SpinRow& row, int x, int y)
{
    const int textX = x + kSpinLabelWidth;
    const int fieldHeight = row.text->GetSize().y;
    row.label->Move(x, y + (fieldHeight - row.label->GetSize().y) / 2);
    row.text->Move(textX, y);
    row.spin->Move(textX + kSpinTextWidth + 2, y + (fieldHeight - row.spin->GetSize().y) / 2);
}

void SettingsInitializationPINPnl::ShowSpinRow(const SpinRow& row, bool show)
{
    row.label->Show(show);
    row.text->Show(show);
    row.spin->Show(show);
}

void SettingsInitializationPINPnl::ShowPINTypeControls(int pinType)
{
    for (wxWindow* window : std::initializer_list<wxWindow*>{
             lbePINValue, txtPINValue, txtPINValueChar, lbeStrength, lbeStrengthValue,
             chkShowCharacters, chkUseDefaultPIN, gbxRandomization, chkUseNumbers, chkUseLetters,
             chkUseUppercase, chkUseLowercase, chkUseSymbols})
        window->Hide();
    chkShowCharacters->SetValue(false);
    for (const SpinRow* row : {&minLength, &maxLength, &randomLength})
        ShowSpinRow(*row, false);
    lbeDescription->SetLabel(Description(pinType, userType));

    const int valueTop = kTypeGroup.GetBottom() + 1 + kGroupGap;
    const int valueHeight = pinType == kPINTypeDefault ? kValueGroupTall : kValueGroupShort;
    gbxValue->SetSize(0, valueTop, kWidth, valueHeight);
    lbeDescription->Move(8, valueTop + kGroupTopInset);
    const int attributesTop = valueTop + valueHeight + kGroupGap;
    const int firstRow = attributesTop + kGroupTopInset;
    PlaceSpinRow(errorLimit, kLeftColumn, firstRow);
    const int rowHeight = errorLimit.text->GetSize().y;
    int attributesHeight = kGroupTopInset + rowHeight + 10;

    switch (pinType) {
    case kPINTypeDefault: {
        const int valueRow = valueTop + kGroupTopInset + kDescriptionHeight + 8;
        const int fieldHeight = txtPINValue->GetSize().y;
        const int labelDrop = (fieldHeight - lbePINValue->GetSize().y) / 2;
        lbePINValue->Move(kValueFieldX - kValueLabelWidth - 6, valueRow + labelDrop);
        txtPINValue->Move(kValueFieldX, valueRow);
        txtPINValueChar->Move(kValueFieldX, valueRow);
        lbeStrength->Move(kStrengthX, valueRow + labelDrop);
        lbeStrengthValue->Move(kStrengthX + lbeStrength->GetSize().x + 6, valueRow + labelDrop);
        chkUseDefaultPIN->Move(kValueFieldX, valueRow + fieldHeight + 8);
        for (wxWindow* window : std::initializer_list<wxWindow*>{
                 lbePINValue, txtPINValue, lbeStrength, lbeStrengthValue, chkUseDefaultPIN})
            window->Show();
        const bool builtIn = txtPINValue->GetValue() == kBuiltInDefaultPIN;
        chkUseDefaultPIN->SetValue(builtIn);
        txtPINValue->Enable(!builtIn);
        txtPINValueChar->Enable(!builtIn);
        break;
    }
    case kPINTypeManual:
        PlaceSpinRow(minLength, kRightColumn, firstRow);
        PlaceSpinRow(maxLength, kRightColumn, firstRow + kRowStep);
        ShowSpinRow(minLength, true);
        ShowSpinRow(maxLength, true);
        attributesHeight += kRowStep;
        break;
    case kPINTypeRandom: {
        PlaceSpinRow(randomLength, kRightColumn, firstRow);
        ShowSpinRow(randomLength, true);
        const int randomTop = attributesTop + attributesHeight + kGroupGap;
        int y = randomTop + kGroupTopInset - 2;
        for (const auto& [box, indent] : std::initializer_list<std::pair<wxCheckBox*, int>>{
                 {chkUseNumbers, 0}, {chkUseLetters, 0}, {chkUseUppercase, kIndent},
                 {chkUseLowercase, kIndent}, {chkUseSymbols, 0}}) {
            box->Move(kLeftColumn + indent, y);
            box->Show();
            y += kBoxStep;
        }
        gbxRandomization->SetSize(0, randomTop, kWidth, y - randomTop + 4);
        gbxRandomization->Show();
        break;
    }
    default:
        break;
    }
    gbxAttributes->SetSize(0, attributesTop, kWidth, attributesHeight);
    Refresh();
}

PINPageValues SettingsInitializationPINPnl::ShownValues() const
{
    PINPageValues values;
    values.type = cmbPINType->GetSelection();
    values.defaultValue = VisibleValueField()->GetValue();
    values.errorLimit = errorLimit.spin->GetValue();
    values.minLength = minLength.spin->GetValue();
    values.maxLength = maxLength.spin->GetValue();
    values.randomLength = randomLength.spin->GetValue();
    values.classes.numbers = chkUseNumbers->GetValue();
    values.classes.uppercase = chkUseUppercase->GetValue();
    values.classes.lowercase = chkUseLowercase->GetValue();
    values.classes.symbols = chkUseSymbols->GetValue();
    return values;
}

wxTextCtrl* SettingsInitializationPINPnl::VisibleValueField() const
{
    return chkShowCharacters->GetValue() ? txtPINValueChar : txtPINValue;
}

bool SettingsInitializationPINPnl::ValidateSettings(wxString& message)
{
    const PINPageFault fault = CheckPINPage(ShownValues());
    if (fault == PINPageFault::None)
        return true;
    message = PINPageFaultText(fault, userType);
    wxTextCtrl* field = VisibleValueField();
    if (fault == PINPageFault::Characters) {
        field->SelectAll();
        field->SetFocus();
    } else if (fault == PINPageFault::Length) {
        field->SetFocus();
    }
    return false;
}

void SettingsInitializationPINPnl::SaveSettings()
{
    PINPageValues shown = ShownValues();
    // The masked field holds the value whichever field the user typed in.
    shown.defaultValue = txtPINValue->GetValue();
    StorePINSettings(*settings, userType, PINPageValuesToStore(shown));
}

void SettingsInitializationPINPnl::OnPINTypeSelect(wxCommandEvent&)
{
    ShowPINTypeControls(cmbPINType->GetSelection());
}

void SettingsInitializationPINPnl::UpdateStrength(const wxString& value)
{
    wxString strength;
    settings->GetPINStrengthText(value, strength);
    lbeStrengthValue->SetLabel(strength);
}

void SettingsInitializationPINPnl::TakeValueEdit(wxTextCtrl* edited, wxTextCtrl* twin)
{
    // Values set by the program use ChangeValue and never arrive here.
    const long caret = edited->GetInsertionPoint();
    twin->ChangeValue(edited->GetValue());
    edited->SetFocus();
    edited->SetInsertionPoint(caret);
    UpdateStrength(edited->GetValue());
}

void SettingsInitializationPINPnl::OnPINValueText(wxCommandEvent&)
{
    TakeValueEdit(txtPINValue, txtPINValueChar);
}

void SettingsInitializationPINPnl::OnPINValueCharText(wxCommandEvent&)
{
    TakeValueEdit(txtPINValueChar, txtPINValue);
}

void SettingsInitializationPINPnl::OnShowCharactersClick(wxCommandEvent&)
{
    const bool plain = chkShowCharacters->GetValue();
    wxTextCtrl* from = plain ? txtPINValue : txtPINValueChar;
    wxTextCtrl* to = plain ? txtPINValueChar : txtPINValue;
    long start = 0;
    long end = 0;
    from->GetSelection(&start, &end);
    from->SetSelection(end, end);
    from->Hide();
    to->Show();
    to->SetFocus();
    to->SetInsertionPoint(end);
    const bool editable = !chkUseDefaultPIN->GetValue();
    txtPINValue->Enable(editable);
    txtPINValueChar->Enable(editable);
}

void SettingsInitializationPINPnl::OnUseDefaultPINClick(wxCommandEvent&)
{
    const bool builtIn = chkUseDefaultPIN->GetValue();
    txtPINValue->Enable(!builtIn);
    txtPINValueChar->Enable(!builtIn);
    if (builtIn) {
        txtPINValue->ChangeValue(kBuiltInDefaultPIN);
        txtPINValueChar->ChangeValue(kBuiltInDefaultPIN);
        UpdateStrength(kBuiltInDefaultPIN);
        return;
    }
    wxTextCtrl* field = VisibleValueField();
    field->SelectAll();
    field->SetFocus();
}

void SettingsInitializationPINPnl::ShowSpinValue(const SpinRow& row)
{
    row.text->ChangeValue(wxString::Format("%d", row.spin->GetValue()));
    row.text->SelectAll();
    row.text->SetFocus();
}

void SettingsInitializationPINPnl::OnMinLengthSpin(wxCommandEvent&)
{
    ShowSpinValue(minLength);
}

void SettingsInitializationPINPnl::OnMaxLengthSpin(wxCommandEvent&)
{
    ShowSpinValue(maxLength);
}

void SettingsInitializationPINPnl::OnRandomPINLengthSpin(wxCommandEvent&)
{
    ShowSpinValue(randomLength);
}

void SettingsInitializationPINPnl::OnErrorLimitSpin(wxCommandEvent&)
{
    ShowSpinValue(errorLimit);
}

bool SettingsInitializationPINPnl::RefuseIfNoClassLeft(wxCheckBox* keep)
{
    if (chkUseNumbers->GetValue() || chkUseLetters->GetValue() || chkUseSymbols->GetValue())
        return false;
    ShowSettingsMessage(_("At least one randomization option must be checked."));
    keep->SetValue(true);
    return true;
}

void SettingsInitializationPINPnl::OnUseNumbersClick(wxCommandEvent&)
{
    RefuseIfNoClassLeft(chkUseNumbers);
}

void SettingsInitializationPINPnl::OnUseSymbolsClick(wxCommandEvent&)
{
    RefuseIfNoClassLeft(chkUseSymbols);
}

void SettingsInitializationPINPnl::OnUseLettersClick(wxCommandEvent&)
{
    chkUseUppercase->SetValue(chkUseLetters->GetValue());
    chkUseLowercase->SetValue(chkUseLetters->GetValue());
    RefuseIfNoClassLeft(chkUseLetters);
    // A refused untick leaves both cases ticked.
    chkUseUppercase->SetValue(chkUseLetters->GetValue());
    chkUseLowercase->SetValue(chkUseLetters->GetValue());
}

void SettingsInitializationPINPnl::LetterCaseClicked(wxCheckBox* clicked, wxCheckBox* other)
{
    if (clicked->GetValue()) {
        chkUseLetters->SetValue(true);
        return;
    }
    if (!other->GetValue())
        chkUseLetters->SetValue(false);
    if (RefuseIfNoClassLeft(clicked))
        chkUseLetters->SetValue(true);
}

void SettingsInitializationPINPnl::OnUseUppercaseClick(wxCommandEvent&)
{
    LetterCaseClicked(chkUseUppercase, chkUseLowercase);
}

void SettingsInitializationPINPnl::OnUseLowercaseClick(wxCommandEvent&)
{
    LetterCaseClicked(chkUseLowercase, chkUseUppercase);
}
