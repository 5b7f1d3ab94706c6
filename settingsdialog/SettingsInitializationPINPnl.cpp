// SettingsInitializationPINPnl.cpp - the User PIN and SO PIN pages.
#include "SettingsInitializationPINPnl.h"

#include <wx/intl.h>

#include <algorithm>
#include <vector>

#include "DialogLayout.h"
#include "WindowIds.h"
#include "PageLayout.h"
#include "PINSettingsKeys.h"
#include "SettingsMessage.h"
#include "TovrikSettings.h"

// Builds and drives the settings page for one PIN kind, picked by userType. The constructor
// creates the controls once, loads the stored values into them, then lays the page out for the
// three PIN types in turn to find a size that fits them all. From then on ShowPINTypeControls
// decides which controls a type shows and where they stand. Edits live in the controls alone: the
// handlers keep the two value fields equal, the numbers beside the spins current and the character
// class boxes consistent. Nothing reaches the store until SaveSettings, which does not call
// ValidateSettings itself, so a caller has to validate first.
const long SettingsInitializationPINPnl::ID_GBX_RANDOMIZATION_SETTINGS = NewWindowId();
const long SettingsInitializationPINPnl::ID_GBX_PIN_ATTRIBUTES = NewWindowId();
const long SettingsInitializationPINPnl::ID_GBX_PIN_VALUE = NewWindowId();
const long SettingsInitializationPINPnl::ID_GBX_PIN_TYPE = NewWindowId();
const long SettingsInitializationPINPnl::ID_LBE_PIN_TYPE = NewWindowId();
const long SettingsInitializationPINPnl::ID_LBE_PIN_VALUE_DESCRIPTION = NewWindowId();
const long SettingsInitializationPINPnl::ID_CMB_PIN_TYPE = NewWindowId();
const long SettingsInitializationPINPnl::ID_LBE_PIN_VALUE = NewWindowId();
const long SettingsInitializationPINPnl::ID_TXT_PIN_VALUE = NewWindowId();
const long SettingsInitializationPINPnl::ID_CHK_SHOW_CHARACTERS = NewWindowId();
const long SettingsInitializationPINPnl::ID_LBE_PIN_STRENGTH_VALUE = NewWindowId();
const long SettingsInitializationPINPnl::ID_LBE_PIN_STRENGTH = NewWindowId();
const long SettingsInitializationPINPnl::ID_TXT_MIN_LEN = NewWindowId();
const long SettingsInitializationPINPnl::ID_LBE_MIN_LEN = NewWindowId();
const long SettingsInitializationPINPnl::ID_LBE_RANDOM_PIN_LENGTH = NewWindowId();
const long SettingsInitializationPINPnl::ID_LBE_MAX_LEN = NewWindowId();
const long SettingsInitializationPINPnl::ID_LBE_ERROR_LIMIT = NewWindowId();
const long SettingsInitializationPINPnl::ID_TXT_ERROR_LIMIT = NewWindowId();
const long SettingsInitializationPINPnl::ID_TXT_RANDOM_PIN_LEN = NewWindowId();
const long SettingsInitializationPINPnl::ID_TXT_MAX_LEN = NewWindowId();
const long SettingsInitializationPINPnl::ID_SPIN_MIN_LEN = NewWindowId();
const long SettingsInitializationPINPnl::ID_SPIN_ERROR_LIMIT = NewWindowId();
const long SettingsInitializationPINPnl::ID_SPIN_RANDOM_PIN_LEN = NewWindowId();
const long SettingsInitializationPINPnl::ID_SPIN_MAX_LEN = NewWindowId();
const long SettingsInitializationPINPnl::ID_CHK_USE_NUMBERS = NewWindowId();
const long SettingsInitializationPINPnl::ID_CHK_USE_LETTERS = NewWindowId();
const long SettingsInitializationPINPnl::ID_CHK_USE_SYMBOLS = NewWindowId();
const long SettingsInitializationPINPnl::ID_CHK_USE_UPPERCASE = NewWindowId();
const long SettingsInitializationPINPnl::ID_CHK_USE_LOWERCASE = NewWindowId();
const long SettingsInitializationPINPnl::ID_CHK_USE_TVL_DEFAULT_PIN = NewWindowId();
const long SettingsInitializationPINPnl::ID_TXT_PIN_VALUE_CHAR = NewWindowId();

namespace {

// Caps typing in both the masked and the plain value field. It equals the upper end of the 4 to 8
// range given to the length spins, so the two should change together.
constexpr int kMaxPINValueLength = 8;

// The page's designed size and the few widths its texts do not decide.
const wxSize kPageSize(408, 300);
constexpr int kDescriptionWidth = 388;
constexpr int kValueFieldWidth = 150;
constexpr int kChoiceWidth = 220;
constexpr int kSpinTextWidth = 36;
constexpr int kColumnGap = 24;
constexpr int kIndent = 20;   // the letter cases under "Use letters"

// The sentence under "Value" for a PIN type, by page.
wxString Description(int pinType, int userType)
{
    // User type 0 selects the SO PIN texts; every other value gets the User PIN texts.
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
    // An unknown type gets an empty sentence rather than a wrong one. The constructor maps stored
    // types into the known three before it selects one.
    default:
        return wxString();
    }
}

// The box starts hidden, so a control that belongs to some PIN types only does not appear until
// ShowPINTypeControls asks for it.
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
    // The base panel is default-constructed, so the window itself comes into being here. This has
    // to precede the layout helper and the child controls, which all take this panel as their
    // parent.
    Create(parent, wxID_ANY, wxDefaultPosition, kPageSize, wxTAB_TRAVERSAL, "wxID_ANY");
    const DialogLayout layout(this);
    const bool so = userType == 0;

    // The group boxes are siblings of the controls they frame, not their parents. Each is created
    // before its contents, as wxWidgets expects for siblings, so that the frame lies behind them.
    gbxType = new wxStaticBox(this, ID_GBX_PIN_TYPE, so ? _("SO PIN Type") : _("User PIN Type"),
                              wxDefaultPosition, wxSize(kPageSize.x, -1), 0, "ID_GBX_PIN_TYPE");
    lbePINType = new wxStaticText(this, ID_LBE_PIN_TYPE, _("Type:"), wxDefaultPosition,
                                  wxDefaultSize, 0, "ID_LBE_PIN_TYPE");
    // The order of these entries matters: the selection index is used directly as the PIN type,
    // both when a type is shown and when the page's values are read. A new or moved entry needs
    // the kPINType constants to match.
    const wxString types[] = {_("Default Value"), _("Manual Input"), _("Randomly Generated")};
    cmbPINType = new wxChoice(this, ID_CMB_PIN_TYPE, wxDefaultPosition, wxSize(layout.X(kChoiceWidth), -1),
                              3, types, 0, wxDefaultValidator, "ID_CMB_PIN_TYPE");
    cmbPINType->SetSelection(kPINTypeDefault);

    gbxValue = new wxStaticBox(this, ID_GBX_PIN_VALUE, so ? _("SO PIN Value") : _("User PIN Value"),
                               wxDefaultPosition, wxSize(kPageSize.x, -1), 0, "ID_GBX_PIN_VALUE");
    // With wxST_NO_AUTORESIZE the label keeps its width when ShowPINTypeControls swaps the
    // sentence, so the centred text stays centred on the page. Its width is managed by the size
    // handler bound further down.
    lbeDescription = new wxStaticText(this, ID_LBE_PIN_VALUE_DESCRIPTION, Description(0, userType),
                                      wxDefaultPosition, wxSize(layout.X(kDescriptionWidth), -1),
                                      wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE,
                                      "ID_LBE_PIN_VALUE_DESCRIPTION");
    lbeDescription->SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_ITALIC,
                                   wxFONTWEIGHT_NORMAL, false, "Arial"));
    lbeDescription->SetBackgroundColour(wxColour(192, 192, 192));
    lbePINValue = new wxStaticText(this, ID_LBE_PIN_VALUE, _("Value:"), wxDefaultPosition,
                                   wxDefaultSize, wxALIGN_RIGHT, "ID_LBE_PIN_VALUE");
    txtPINValue = new wxTextCtrl(this, ID_TXT_PIN_VALUE, wxEmptyString, wxDefaultPosition,
                                 wxSize(layout.X(kValueFieldWidth), -1), wxTE_PASSWORD, wxDefaultValidator,
                                 "ID_TXT_PIN_VALUE");
    txtPINValue->SetMaxLength(kMaxPINValueLength);
    chkShowCharacters = MakeCheckBox(this, ID_CHK_SHOW_CHARACTERS, _("Show characters"),
                                     "ID_CHK_SHOW_CHARACTERS");
    lbeStrength = new wxStaticText(this, ID_LBE_PIN_STRENGTH, _("Strength:"), wxDefaultPosition,
                                   wxDefaultSize, 0, "ID_LBE_PIN_STRENGTH");
    lbeStrengthValue = new wxStaticText(this, ID_LBE_PIN_STRENGTH_VALUE, _("WEAK"),
                                        wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE,
                                        "ID_LBE_PIN_STRENGTH_VALUE");
    // The font has to be set before the strength words are measured below, because the text extent
    // depends on it.
    lbeStrengthValue->SetFont(
        wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, true, "Arial"));
    // Room for the longest strength word of the language.
    int strengthWidth = 0;
    // The words are measured in translation, since the longest one differs by language. The label
    // does not resize itself, so a word wider than this maximum plus 4 pixels would be cut off.
    for (const char* word : {"VERY WEAK", "WEAK", "GOOD", "STRONG", "VERY STRONG"})
        strengthWidth = std::max(strengthWidth,
                                 lbeStrengthValue->GetTextExtent(wxGetTranslation(word)).x);
    lbeStrengthValue->SetInitialSize(wxSize(strengthWidth + 4, -1));

    gbxAttributes = new wxStaticBox(this, ID_GBX_PIN_ATTRIBUTES,
                                    so ? _("SO PIN Attributes") : _("User PIN Attributes"),
                                    wxDefaultPosition, wxSize(kPageSize.x, -1), 0,
                                    "ID_GBX_PIN_ATTRIBUTES");
    // The last three arguments are the lowest, highest and starting value of the spin. The
    // starting values and the texts only fill the row until the load below replaces them with the
    // stored settings.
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
                                       wxSize(kPageSize.x, -1), 0,
                                       "ID_GBX_RANDOMIZATION_SETTINGS");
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

    // The handlers can be bound before the stored values are loaded: ChangeValue on a text field
    // and SetValue on a check box raise no event, so loading does not run the edit handlers.
    cmbPINType->Bind(wxEVT_CHOICE, &SettingsInitializationPINPnl::OnPINTypeSelect, this);
    txtPINValue->Bind(wxEVT_TEXT, &SettingsInitializationPINPnl::OnPINValueText, this);
    chkShowCharacters->Bind(wxEVT_CHECKBOX, &SettingsInitializationPINPnl::OnShowCharactersClick,
                            this);
    // A wxSpinButton reports each change of its value as wxEVT_SCROLL_THUMBTRACK, the same event
    // type as wxEVT_SPIN, so the handler runs for arrow clicks and arrow keys alike.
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
                                     wxSize(layout.X(kValueFieldWidth), -1), 0, wxDefaultValidator,
                                     "ID_TXT_PIN_VALUE_CHAR");
    txtPINValueChar->SetMaxLength(kMaxPINValueLength);
    txtPINValueChar->Hide();
    txtPINValueChar->Bind(wxEVT_TEXT, &SettingsInitializationPINPnl::OnPINValueCharText, this);

    // Load. A type outside the three counts as random, as the token
    // initialization reads it; spins keep their range and the numbers
    // beside them show what the spins hold.
    const PINPageValues stored = LoadPINSettings(*settings, userType);
    // The range test relies on the three type constants being consecutive, with default lowest and
    // random highest. Without it an unknown stored number would be handed to the choice as an
    // index it does not have.
    const int type = stored.type >= kPINTypeDefault && stored.type <= kPINTypeRandom
                         ? stored.type
                         : kPINTypeRandom;
    cmbPINType->SetSelection(type);
    // Both value fields are filled, because later code reads either one and expects them to agree.
    txtPINValue->ChangeValue(stored.defaultValue);
    txtPINValueChar->ChangeValue(stored.defaultValue);
    const std::pair<const SpinRow*, int> spins[] = {{&errorLimit, stored.errorLimit},
                                                    {&minLength, stored.minLength},
                                                    {&maxLength, stored.maxLength},
                                                    {&randomLength, stored.randomLength}};
    // The number is read back from the spin rather than taken from the stored value, so the text
    // cannot show a number that the spin does not hold.
    for (const auto& [row, value] : spins) {
        row->spin->SetValue(value);
        row->text->ChangeValue(wxString::Format("%d", row->spin->GetValue()));
    }
    chkUseNumbers->SetValue(stored.classes.numbers);
    chkUseLowercase->SetValue(stored.classes.lowercase);
    chkUseUppercase->SetValue(stored.classes.uppercase);
    // "Use letters" has no stored value of its own; it is ticked when at least one case is. For
    // example, lowercase off and uppercase on gives a ticked "Use letters". The click handlers
    // keep the same relation.
    chkUseLetters->SetValue(stored.classes.lowercase || stored.classes.uppercase);
    chkUseSymbols->SetValue(stored.classes.symbols);

    // The description spans the page, however wide the dialog makes it.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        lbeDescription->SetSize(wxSize(event.GetSize().x - 2 * pagelayout::kInset, -1));
    });

    // Spin rows of one column line up; the page is as large as its
    // largest PIN type needs.
    for (const auto& column : {std::pair{&minLength, &maxLength}, std::pair{&errorLimit, &errorLimit},
                               std::pair{&randomLength, &randomLength}}) {
        const int width = std::max(column.first->label->GetBestSize().x,
                                   column.second->label->GetBestSize().x);
        column.first->label->SetInitialSize(wxSize(width, -1));
        column.second->label->SetInitialSize(wxSize(width, -1));
    }
    wxSize needed = kPageSize;
    // Each type is really shown and laid out, then measured, and the larger width and height are
    // kept separately. Needs of 420 by 300 and 408 by 340 would give 420 by 340. The values must
    // already be loaded, because showing the default type reads the value field.
    for (int shownType : {kPINTypeDefault, kPINTypeManual, kPINTypeRandom}) {
        ShowPINTypeControls(shownType);
        const wxSize typeNeeds = pagelayout::NeededSize(this, kPageSize);
        needed.x = std::max(needed.x, typeNeeds.x);
        needed.y = std::max(needed.y, typeNeeds.y);
    }
    SetSize(needed);
    pagelayout::StretchGroups(this);
    // The measuring loop ends on the random type, so the selected type has to be shown again. It
    // comes after the stretching because the layout takes the attributes box's width from its
    // current size.
    ShowPINTypeControls(cmbPINType->GetSelection());
}

// Creates the three controls of a row without placing them; PlaceSpinRow does that once the PIN
// type is known. The panel owns the controls as their parent, so SpinRow is just a set of pointers
// and can be copied freely.
SettingsInitializationPINPnl::SpinRow SettingsInitializationPINPnl::MakeSpinRow(
    long labelId, const wxString& label, const char* labelName, long textId, const wxString& text,
    const char* textName, long spinId, const char* spinName, int low, int high, int value)
{
    SpinRow row;
    row.label = new wxStaticText(this, labelId, label, wxDefaultPosition, wxDefaultSize, 0,
                                 labelName);
    // Read-only, so the spin stays the single source of the number and no typed text has to be
    // parsed or range-checked.
    row.text = new wxTextCtrl(this, textId, text, wxDefaultPosition, wxSize(DialogLayout(this).X(kSpinTextWidth), -1),
                              wxTE_READONLY, wxDefaultValidator, textName);
    // wxSP_WRAP makes the value run round at its ends: with a range of 4 to 8, stepping up from 8
    // gives 4.
    row.spin = new wxSpinButton(this, spinId, wxDefaultPosition, wxDefaultSize,
                                wxSP_VERTICAL | wxSP_ARROW_KEYS | wxSP_WRAP, spinName);
    row.spin->SetRange(low, high);
    row.spin->SetValue(value);
    return row;
}

int SettingsInitializationPINPnl::PlaceSpinRow(const SpinRow& row, int x, int y)
{
    return pagelayout::PlaceRow({row.label, row.text, row.spin}, x, y);
}

void SettingsInitializationPINPnl::ShowSpinRow(const SpinRow& row, bool show)
{
    row.label->Show(show);
    row.text->Show(show);
    row.spin->Show(show);
}

// Starts by hiding whatever depends on the type, then shows and places only what the given type
// needs, so the result does not depend on the type shown before. It takes the type as an argument
// and leaves the choice alone, which lets the constructor try out types without changing the
// selection.
void SettingsInitializationPINPnl::ShowPINTypeControls(int pinType)
{
    for (wxWindow* window : std::initializer_list<wxWindow*>{
             lbePINValue, txtPINValue, txtPINValueChar, lbeStrength, lbeStrengthValue,
             chkShowCharacters, chkUseDefaultPIN, gbxRandomization, chkUseNumbers, chkUseLetters,
             chkUseUppercase, chkUseLowercase, chkUseSymbols})
        window->Hide();
    // Unticking makes VisibleValueField return the masked field again, in step with the plain
    // field just hidden. No text is lost, since both fields hold the same value.
    chkShowCharacters->SetValue(false);
    for (const SpinRow* row : {&minLength, &maxLength, &randomLength})
        ShowSpinRow(*row, false);
    lbeDescription->SetLabel(Description(pinType, userType));

    using pagelayout::Group;
    // A row is a list of controls, optionally followed by an indent. The description comes first
    // for every type; only the default type adds rows below it.
    std::vector<pagelayout::Row> valueRows = {{{lbeDescription}}};
    if (pinType == kPINTypeDefault) {
        for (wxWindow* window : std::initializer_list<wxWindow*>{
                 lbePINValue, txtPINValue, lbeStrength, lbeStrengthValue, chkUseDefaultPIN})
            window->Show();
        valueRows.push_back({{lbePINValue, txtPINValue, lbeStrength, lbeStrengthValue}});
        // The indent is the width of the "Value:" label plus 6 pixels, which puts the box under
        // the value field instead of under its label.
        valueRows.push_back({{chkUseDefaultPIN}, lbePINValue->GetBestSize().x + 6});
        // Whether the built-in PIN is in use is not stored but worked out from the text. A user
        // who unticks the box and keeps the built-in text will therefore find it ticked and the
        // fields disabled the next time this type is shown.
        const bool builtIn = txtPINValue->GetValue() == kBuiltInDefaultPIN;
        chkUseDefaultPIN->SetValue(builtIn);
        txtPINValue->Enable(!builtIn);
        txtPINValueChar->Enable(!builtIn);
    }
    // Stacks the two upper groups from the top of the page; the y that comes back is the base for
    // the attributes group below them.
    int y = pagelayout::StackGroups(
        {Group{gbxType, {{{lbePINType, cmbPINType}}}}, Group{gbxValue, valueRows}}, 0);
    // The plain twin lies exactly over the masked field.
    txtPINValueChar->SetSize(txtPINValue->GetRect());

    // Attributes: the error limit at the left, the type's rows in a right
    // column beside it.
    const int attributesTop = y + pagelayout::kGroupGap;
    const int firstRow = attributesTop + pagelayout::kGroupTitle;
    const int rowHeight = pagelayout::RowHeight({errorLimit.label, errorLimit.text, errorLimit.spin});
    // The right column starts 24 pixels after the error limit's spin button. If that row ends at x
    // = 150, the length rows begin at 174, so a longer translated label pushes the column along
    // instead of overlapping it.
    const int rightColumn = PlaceSpinRow(errorLimit, pagelayout::kInset, firstRow) + kColumnGap;
    int rows = 1;
    if (pinType == kPINTypeManual) {
        PlaceSpinRow(minLength, rightColumn, firstRow);
        PlaceSpinRow(maxLength, rightColumn, firstRow + rowHeight + pagelayout::kRowGap);
        ShowSpinRow(minLength, true);
        ShowSpinRow(maxLength, true);
        // Only the manual type has two rows on the right; this count sets the height of the group
        // box below.
        rows = 2;
    } else if (pinType == kPINTypeRandom) {
        PlaceSpinRow(randomLength, rightColumn, firstRow);
        ShowSpinRow(randomLength, true);
    }
    // Each row counts its height and a gap, then the gap after the last row is taken off and the
    // bottom inset added. Two rows give two row heights, one gap and the inset; a single row gives
    // one height and the inset.
    y = firstRow + rows * (rowHeight + pagelayout::kRowGap) - pagelayout::kRowGap +
        pagelayout::kInset;
    // Only position and height change here. The width is passed back as it is, which preserves
    // what StretchGroups has set.
    gbxAttributes->SetSize(0, attributesTop, gbxAttributes->GetSize().x, y - attributesTop);

    if (pinType == kPINTypeRandom) {
        for (wxWindow* window : std::initializer_list<wxWindow*>{
                 gbxRandomization, chkUseNumbers, chkUseLetters, chkUseUppercase, chkUseLowercase,
                 chkUseSymbols})
            window->Show();
        // The randomization group hangs below the attributes box, so it can be placed only after y
        // has been worked out for this type. Both letter cases are indented to show that they
        // depend on "Use letters".
        pagelayout::StackGroups({Group{gbxRandomization,
                                       {{{chkUseNumbers}},
                                        {{chkUseLetters}},
                                        {{chkUseUppercase}, kIndent},
                                        {{chkUseLowercase}, kIndent},
                                        {{chkUseSymbols}}}}},
                                y + pagelayout::kGroupGap);
    }
    // Controls have been hidden, shown and moved within the group frames, so the whole page is
    // repainted to clear what they left behind.
    Refresh();
}

// Collects the page as it stands, including controls hidden for the current type, so switching the
// type does not discard the numbers or classes set under another. "Use letters" is left out
// because the two cases already express it.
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
    // The tick decides, not the fields' actual visibility, so the answer is usable even while the
    // default type's controls are hidden.
    return chkShowCharacters->GetValue() ? txtPINValueChar : txtPINValue;
}

// The check itself is made by CheckPINPage on the values shown; this method turns its verdict into
// a sentence and a focus. The message is left untouched when the page passes.
bool SettingsInitializationPINPnl::ValidateSettings(wxString& message)
{
    const PINPageFault fault = CheckPINPage(ShownValues());
    if (fault == PINPageFault::None)
        return true;
    message = PINPageFaultText(fault, userType);
    wxTextCtrl* field = VisibleValueField();
    // For wrong characters the whole text is selected, so the next key replaces it. For a wrong
    // length it is left unselected by this code, as the user may only need to add or remove a few
    // characters. Other faults do not concern the value field and move no focus.
    if (fault == PINPageFault::Characters) {
        field->SelectAll();
        field->SetFocus();
    } else if (fault == PINPageFault::Length) {
        field->SetFocus();
    }
    return false;
}

// Reads the controls again at the moment of saving, so nothing has to be carried over from
// ValidateSettings. The values pass through PINPageValuesToStore before they are written for this
// page's user type.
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
    // The strength word is handed back through the second argument. The label keeps the fixed
    // width measured in the constructor, so a new word does not shift the row.
    wxString strength;
    settings->GetPINStrengthText(value, strength);
    lbeStrengthValue->SetLabel(strength);
}

// Runs for each text event of either field. The copy must use ChangeValue: SetValue would raise a
// text event in the twin, whose handler would write back to this field, and the two would go on
// calling each other.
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

// Ticking overwrites whatever was typed, and the earlier value is not kept for a later untick.
// Both fields are enabled or disabled together so that they stay interchangeable.
void SettingsInitializationPINPnl::OnUseDefaultPINClick(wxCommandEvent&)
{
    const bool builtIn = chkUseDefaultPIN->GetValue();
    txtPINValue->Enable(!builtIn);
    txtPINValueChar->Enable(!builtIn);
    if (builtIn) {
        txtPINValue->ChangeValue(kBuiltInDefaultPIN);
        txtPINValueChar->ChangeValue(kBuiltInDefaultPIN);
        // ChangeValue raises no text event, so TakeValueEdit does not run and the strength has to
        // be refreshed by hand.
        UpdateStrength(kBuiltInDefaultPIN);
        return;
    }
    // After unticking, the built-in PIN stays in the field but is selected, so typing replaces it.
    // The fields were enabled above first, since a disabled control cannot take the focus.
    wxTextCtrl* field = VisibleValueField();
    field->SelectAll();
    field->SetFocus();
}

// Shared by the four spin handlers. The spin has already changed when its event arrives, so its
// value is simply copied to the read-only field.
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

// Looks at "Use letters" instead of the two cases, so callers must bring that box up to date
// before calling. Returns true when the untick was refused, which tells LetterCaseClicked that it
// has more to restore.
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
    // The result is not needed: this box stands alone, and re-ticking it is the whole repair.
    RefuseIfNoClassLeft(chkUseNumbers);
}

void SettingsInitializationPINPnl::OnUseSymbolsClick(wxCommandEvent&)
{
    RefuseIfNoClassLeft(chkUseSymbols);
}

void SettingsInitializationPINPnl::OnUseLettersClick(wxCommandEvent&)
{
    // The cases follow the parent box in both directions: ticking it ticks both, and unticking it
    // clears both.
    chkUseUppercase->SetValue(chkUseLetters->GetValue());
    chkUseLowercase->SetValue(chkUseLetters->GetValue());
    RefuseIfNoClassLeft(chkUseLetters);
    // A refused untick leaves both cases ticked.
    chkUseUppercase->SetValue(chkUseLetters->GetValue());
    chkUseLowercase->SetValue(chkUseLetters->GetValue());
}

// Keeps "Use letters" ticked exactly when at least one case is. Ticking a case can never leave the
// page without a class, so that path returns early.
void SettingsInitializationPINPnl::LetterCaseClicked(wxCheckBox* clicked, wxCheckBox* other)
{
    if (clicked->GetValue()) {
        chkUseLetters->SetValue(true);
        return;
    }
    // With only uppercase ticked and no numbers or symbols, unticking it clears "Use letters"
    // here, so the check below finds no class left. It re-ticks uppercase, and "Use letters" is
    // then restored too. If lowercase is still ticked, the parent stays on and nothing is refused.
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
