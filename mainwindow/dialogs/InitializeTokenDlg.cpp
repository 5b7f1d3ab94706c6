/*
 * Confirms the initialization of a token and collects its User PIN and SO PIN. For each PIN the
 * settings say whether it is a default value, typed or randomly generated; the constructor builds
 * a panel for each way and shows the one that applies. OK lets ValidatePINs check the typed PINs,
 * then takes each PIN from its source, stores the results and ends the modal loop. The PIN types
 * are read from the settings again at that point, so they must not change while the dialog is
 * open, or a panel other than the visible one would be read.
 */
#include "InitializeTokenDlg.h"

#include <wx/intl.h>
#include <wx/statline.h>

#include "DialogLayout.h"
#include "DialogSupport.h"
#include "TabNavigation.h"
#include "WindowIds.h"
#include "PinEntryChecks.h"
#include "SecretText.h"
#include "TovrikSettings.h"

const long InitializeTokenDlg::ID_GBX_MAIN = NewWindowId();
const long InitializeTokenDlg::ID_LBE_NOTIFCATION0 = NewWindowId();
const long InitializeTokenDlg::ID_LBE_NOTIFCATION1 = NewWindowId();
const long InitializeTokenDlg::ID_GBX_USER_PIN = NewWindowId();
const long InitializeTokenDlg::ID_BTN_OK = NewWindowId();
const long InitializeTokenDlg::ID_BTN_CANCEL = NewWindowId();
const long InitializeTokenDlg::ID_CHK_ENABLE_CLEAR_CARD = NewWindowId();
const long InitializeTokenDlg::ID_GBX_SO_PIN = NewWindowId();
const long InitializeTokenDlg::ID_LINE_DIV = NewWindowId();
const long InitializeTokenDlg::ID_LBE_SLOT_DESCRIPTION = NewWindowId();
const long InitializeTokenDlg::ID_LBE_ERROR_MESSAGE = NewWindowId();

namespace {

// How a PIN is obtained, by the value of UserPINType / SOPINType.
constexpr int kDefaultPIN = 0;
// A type that is neither of these two counts as randomly generated, both in BuildPINPanels and in
// OnOK.
constexpr int kTypedPIN = 1;

// A function, not a constant, since the stock font does not exist yet during static
// initialization.
wxFont ItalicFont()
{
    return wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_ITALIC,
                  wxFONTWEIGHT_NORMAL);
}

}  // namespace

// The settings are not owned. They are used without a null check here and again on OK, so the
// object must be valid and outlive the dialog.
InitializeTokenDlg::InitializeTokenDlg(wxWindow* parent, const wxString& title,
                                       const wxString& slotDescription, TovrikSettings* settings)
    : settings(settings)
{
    Create(parent, wxID_ANY, _("Initialize Token"), wxDefaultPosition, wxDefaultSize, wxCAPTION,
           "wxID_ANY");
    const DialogLayout layout(this);
    SetClientSize(layout.Size(536, 220));

    auto* notification0 = new wxStaticText(
        this, ID_LBE_NOTIFCATION0,
        _("Initialization process will irreversibly delete ALL the contents of your card/token."),
        layout.Pos(4, 4), layout.Size(528, 20), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE,
        "ID_LBE_NOTIFCATION0");
    auto* notification1 = new wxStaticText(
        this, ID_LBE_NOTIFCATION1,
        _("Click 'OK' if you would like to initialize the token with the current initialization "
          "settings.\nClick 'Cancel' if you do not wish to continue."),
        layout.Pos(4, 24), layout.Size(528, 30), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE,
        "ID_LBE_NOTIFCATION1");
    for (wxStaticText* notification : {notification0, notification1}) {
        notification->SetBackgroundColour(wxColour(192, 192, 192));
        notification->SetFont(ItalicFont());
    }
    // The pointer is not kept: the dialog owns its child windows, and ApplyCompactLayout finds
    // this box again by its id.
    new wxStaticBox(this, ID_GBX_MAIN, wxEmptyString, layout.Pos(8, 58), layout.Size(520, 126), 0,
                    "ID_GBX_MAIN");
    auto* slotLabel = new wxStaticText(this, ID_LBE_SLOT_DESCRIPTION, _("Slot Description"),
                                       layout.Pos(18, 72), layout.Size(258, 13),
                                       wxALIGN_LEFT | wxST_NO_AUTORESIZE,
                                       "ID_LBE_SLOT_DESCRIPTION");
    clearCardCheckBox = new wxCheckBox(this, ID_CHK_ENABLE_CLEAR_CARD,
                                       _("Enable Clear Card after Initialization"),
                                       layout.Pos(300, 72), layout.Size(210, 13), 0, wxDefaultValidator,
                                       "ID_CHK_ENABLE_CLEAR_CARD");
    // Clearing stays enabled unless the user unticks the box and confirms it. SetValue sends no
    // checkbox event, so this does not raise the question.
    clearCardCheckBox->SetValue(true);
    new wxStaticLine(this, ID_LINE_DIV, layout.Pos(12, 90), layout.Size(512, 2), wxLI_HORIZONTAL,
                     "ID_LINE_DIV");
    userPINGroup = new wxStaticBox(this, ID_GBX_USER_PIN, _("User PIN"), layout.Pos(16, 94),
                                   layout.Size(248, 80), 0, "ID_GBX_USER_PIN");
    soPINGroup = new wxStaticBox(this, ID_GBX_SO_PIN, _("SO PIN"), layout.Pos(272, 94),
                                 layout.Size(248, 80), 0, "ID_GBX_SO_PIN");
    errorLabel = new wxStaticText(this, ID_LBE_ERROR_MESSAGE, _("Error"), layout.Pos(14, 194),
                                  layout.Size(354, 13), wxALIGN_LEFT | wxST_NO_AUTORESIZE,
                                  "ID_LBE_ERROR_MESSAGE");
    errorLabel->SetForegroundColour(wxColour(255, 0, 0));
    errorLabel->SetFont(ItalicFont());
    okButton = new wxButton(this, ID_BTN_OK, _("OK"), layout.Pos(378, 190), layout.Size(70, 23), 0,
                            wxDefaultValidator, "ID_BTN_OK");
    cancelButton = new wxButton(this, ID_BTN_CANCEL, _("Cancel"), layout.Pos(458, 190),
                                layout.Size(70, 23), 0, wxDefaultValidator, "ID_BTN_CANCEL");

    Bind(wxEVT_BUTTON, &InitializeTokenDlg::OnOK, this, ID_BTN_OK);
    BindCancelOrClose(this, ID_BTN_CANCEL);
    SetEscapeId(ID_BTN_CANCEL);
    clearCardCheckBox->Bind(wxEVT_CHECKBOX, &InitializeTokenDlg::OnEnableClearCardClick, this);

    SetTitle(wxString::Format("Tovrik - %s", title));
    // The title also selects the layout. Only the translated text of "Initialize Token" keeps the
    // two notices; a caller passing another title, or the untranslated one in a translated
    // program, gets the compact form.
    if (title != _("Initialize Token")) {
        notification0->Hide();
        notification1->Hide();
        ApplyCompactLayout();
    }

    // This has to follow the layout choice, because the panels are placed from where the group
    // boxes stand at this moment.
    BuildPINPanels(1, userPINGroup);
    BuildPINPanels(0, soPINGroup);

    slotLabel->SetLabel(wxString::Format("[%s]", slotDescription));
    FitTexts(this);
    FollowReadingOrder(this);
    Centre(wxBOTH);
}

// The PINs are wiped with the dialog, so the caller must use them before it is destroyed.
InitializeTokenDlg::~InitializeTokenDlg()
{
    WipeText(userPIN);
    WipeText(soPIN);
}

// Closes the gap left by the two hidden notices. Everything moves up by 54 units, for example the
// main box from 58 to 4 and the buttons from 190 to 136, and the client height drops by the same
// amount, from 220 to 166. A control added to the full layout needs an entry here too.
void InitializeTokenDlg::ApplyCompactLayout()
{
    static const struct {
        const long* id;
        wxPoint position;
    } kCompact[] = {
        {&ID_GBX_MAIN, {8, 4}},
        {&ID_LBE_SLOT_DESCRIPTION, {18, 18}},
        {&ID_CHK_ENABLE_CLEAR_CARD, {300, 18}},
        {&ID_LINE_DIV, {12, 36}},
        {&ID_GBX_USER_PIN, {16, 40}},
        {&ID_GBX_SO_PIN, {272, 40}},
        {&ID_LBE_ERROR_MESSAGE, {14, 140}},
        {&ID_BTN_OK, {378, 136}},
        {&ID_BTN_CANCEL, {458, 136}},
    };
    const DialogLayout layout(this);
    // The result of FindWindow is used unchecked, so each control in the table must have been
    // created before this runs.
    for (const auto& entry : kCompact)
        FindWindow(*entry.id)->Move(layout.Pos(entry.position.x, entry.position.y));
    SetClientSize(layout.Size(536, 166));
}

// Creates the three panels for one PIN on the same spot and shows one of them. All three are made
// whatever the type, so the member pointers are set for both PINs; userType 0 means the SO PIN,
// anything else the User PIN.
void InitializeTokenDlg::BuildPINPanels(int userType, wxStaticBox* group)
{
    const bool so = userType == 0;
    const wxString owner = so ? "SO" : "USER";
    const DialogLayout layout(this);
    // The panels are children of the dialog, not of the group box, so they need dialog
    // coordinates. In the compact form the User box at (16, 40) puts them at (20, 48), before
    // scaling.
    const wxPoint at = group->GetPosition() + layout.Pos(4, 8);

    auto* defaultPanel = new InitializeTokenDefaultPINPnl(this, userType, settings, wxID_ANY,
                                                          wxDefaultPosition, wxDefaultSize,
                                                          "ID_PNL_" + owner + "_DEFAULT");
    auto* manualPanel = new InitializeTokenManualInputPINPnl(this, userType, settings, wxID_ANY,
                                                             wxDefaultPosition, wxDefaultSize,
                                                             "ID_PNL_" + owner + "_MANUAL");
    auto* randomPanel = new InitializeTokenRandomPINPnl(this, userType, settings, wxID_ANY,
                                                        wxDefaultPosition, wxDefaultSize,
                                                        "ID_PNL_" + owner + "_RANDOM");
    // The casts give the braced list a single element type, which the loop needs in order to
    // deduce it.
    for (wxPanel* panel : {static_cast<wxPanel*>(defaultPanel), static_cast<wxPanel*>(manualPanel),
                           static_cast<wxPanel*>(randomPanel)}) {
        panel->Move(at);
        panel->Hide();
    }
    (so ? soDefaultPanel : userDefaultPanel) = defaultPanel;
    (so ? soManualPanel : userManualPanel) = manualPanel;
    (so ? soRandomPanel : userRandomPanel) = randomPanel;

    const int type = so ? settings->GetSOPINType() : settings->GetUserPINType();
    if (type == kDefaultPIN) {
        group->SetLabel(so ? _("SO PIN - Default Value") : _("User PIN - Default Value"));
        defaultPanel->Show();
    } else if (type == kTypedPIN) {
        group->SetLabel(so ? _("SO PIN - Manual Input") : _("User PIN - Manual Input"));
        manualPanel->Show();
    } else {
        group->SetLabel(so ? _("SO PIN - Randomly Generated") : _("User PIN - Randomly Generated"));
        randomPanel->Show();
    }
}

// Changes only the error line; unlike ValidatePINs it moves no focus.
void InitializeTokenDlg::SetErrorMessage(const wxString& message)
{
    SetFittedLabel(errorLabel, message);
}

// Checks only PINs that are typed in; default and random ones are passed on marked as not typed,
// without reading their fields. On an objection it shows the message, puts the focus on the field
// concerned and returns false.
bool InitializeTokenDlg::ValidatePINs()
{
    auto typed = [](bool isTyped, const InitializeTokenManualInputPINPnl* panel, int minLength) {
        TypedPIN pin;
        pin.typed = isTyped;
        if (isTyped) {
            pin.pin = panel->PINField()->GetValue();
            pin.verify = panel->VerifyField()->GetValue();
            pin.minLength = minLength;
        }
        return pin;
    };
    const InitPINsObjection check = ValidateInitializePINs(
        typed(settings->GetUserPINType() == kTypedPIN, userManualPanel,
              settings->GetUserPINMinLength()),
        typed(settings->GetSOPINType() == kTypedPIN, soManualPanel, settings->GetSOPINMinLength()));
    if (check.Passed())
        return true;

    // The objection names its PIN by the same code as elsewhere, 0 for the SO PIN, which leads
    // back to the panel holding the field.
    const InitializeTokenManualInputPINPnl* panel =
        check.userType == 0 ? soManualPanel : userManualPanel;
    SetFittedLabel(errorLabel, check.objection.message);
    wxTextCtrl* field =
        check.objection.focus == PinField::Verify ? panel->VerifyField() : panel->PINField();
    field->SetFocus();
    // With the whole entry selected, the next key typed replaces it.
    if (check.objection.selectAll)
        field->SelectAll();
    return false;
}

void InitializeTokenDlg::OnOK(wxCommandEvent&)
{
    if (!ValidatePINs())
        return;
    // Picks the PIN from the source its type names. With User type 0 and SO type 1, userPIN
    // becomes the default value from the settings and soPIN the text typed in the manual panel.
    auto chosen = [](int type, const wxString& defaultValue,
                     const InitializeTokenManualInputPINPnl* manual,
                     const InitializeTokenRandomPINPnl* random) {
        if (type == kDefaultPIN)
            return defaultValue;
        if (type == kTypedPIN)
            return manual->PINField()->GetValue();
        return random->PINField()->GetValue();
    };
    userPIN = chosen(settings->GetUserPINType(), settings->GetUserPINDefaultValue(),
                     userManualPanel, userRandomPanel);
    soPIN = chosen(settings->GetSOPINType(), settings->GetSOPINDefaultValue(), soManualPanel,
                   soRandomPanel);
    // Stored together with the PINs, after validation, so a refused OK leaves all three results as
    // they were.
    clearCard = clearCardCheckBox->IsChecked();
    if (IsModal())
        EndModal(wxID_OK);
}

// The box has already changed when this runs, so ticked means it was just switched on, which needs
// no question. After unticking, any answer but Yes ticks it again; that sends no new event, so the
// handler is not entered twice.
void InitializeTokenDlg::OnEnableClearCardClick(wxCommandEvent&)
{
    if (clearCardCheckBox->IsChecked())
        return;
    const wxString question =
        _("This action will disable further card data clearing function to your card/token "
          "after initialization.") +
        "\n" + _("Do you still want to uncheck this option?");
    // The caption is the product name in every language.
    if (ShowMessageBox(question, "Tovrik", wxYES_NO | wxICON_EXCLAMATION | wxCENTRE) != wxID_YES)
        clearCardCheckBox->SetValue(true);
}
