/*
 * Builds the dialog for changing a PIN and hands the typed values to its caller. The constructor
 * lays out the controls for the prompt form, then either hides the current-PIN row or hides the
 * headers and moves the rest up. OK sends the field texts through CheckChangePINEntry: an
 * objection keeps the dialog open with a message, while a passed check fills newPIN and currentPIN
 * and ends the modal loop. Both strings are wiped by the destructor, so the caller has to use them
 * while the dialog object lives.
 */
#include "ChangePINDlg.h"

#include <wx/intl.h>
#include <wx/statbox.h>


#include "DialogLayout.h"
#include "DialogSupport.h"
#include "TabNavigation.h"
#include "PinFieldFocus.h"
#include "WindowIds.h"
#include "PinEntryChecks.h"
#include "SecretText.h"

// The ids are drawn by a call at start-up, so they are not compile-time constants and cannot serve
// as case labels.
const long ChangePINDlg::ID_GBX_CHANGE_PIN = NewWindowId();
const long ChangePINDlg::ID_LBE_HEADER_1 = NewWindowId();
const long ChangePINDlg::ID_LBE_HEADER_0 = NewWindowId();
const long ChangePINDlg::ID_LBE_NEW_PIN = NewWindowId();
const long ChangePINDlg::ID_LBE_VERIFY_NEW_PIN = NewWindowId();
const long ChangePINDlg::ID_TXT_NEW_PIN = NewWindowId();
const long ChangePINDlg::ID_TXT_VERIFY_NEW_PIN = NewWindowId();
const long ChangePINDlg::ID_LBE_ERROR_MESSAGE = NewWindowId();
const long ChangePINDlg::ID_BTN_OK = NewWindowId();
const long ChangePINDlg::ID_BTN_CANCEL = NewWindowId();
const long ChangePINDlg::ID_TXT_CURRENT_PIN = NewWindowId();
const long ChangePINDlg::ID_LBE_CURRENT_PIN = NewWindowId();

namespace {

// Built on each call because wxNORMAL_FONT is usable only once the toolkit is running, which rules
// out a constant at namespace scope.
wxFont ItalicFont()
{
    return wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_ITALIC,
                  wxFONTWEIGHT_NORMAL);
}

}  // namespace

ChangePINDlg::ChangePINDlg(wxWindow* parent, const wxString& tokenLabel, int userType,
                           int minLength, int maxLength, bool defaultPinPrompt)
    : userType(userType), maxLength(maxLength), minLength(minLength)
{
    const bool so = userType == 0;
    // wxTRANSLATE at the call sites only marks a text for the catalogue; the lookup happens here,
    // at run time. A userType other than 0 gets the User wording.
    auto pick = [so](const char* userText, const char* soText) {
        return wxGetTranslation(so ? soText : userText);
    };

    // With wxCAPTION alone the dialog has a title but no close box and no resizable border.
    Create(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxCAPTION,
           "wxID_ANY");
    const DialogLayout layout(this);
    SetClientSize(layout.Size(536, 147));

    auto* header0 = new wxStaticText(
        this, ID_LBE_HEADER_0,
        pick(wxTRANSLATE("This application detected your token with a default User PIN."),
             wxTRANSLATE("This application detected your token with a default SO PIN.")),
        layout.Pos(8, 8), layout.Size(520, 16), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE,
        "ID_LBE_HEADER_0");
    auto* header1 = new wxStaticText(
        this, ID_LBE_HEADER_1,
        pick(wxTRANSLATE("To make token more secure, please change your User PIN now."),
             wxTRANSLATE("To make your token more secure, please change your SO PIN now.")),
        layout.Pos(8, 24), layout.Size(520, 16), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE,
        "ID_LBE_HEADER_1");
    for (wxStaticText* header : {header0, header1}) {
        header->SetBackgroundColour(wxColour(192, 192, 192));
        header->SetFont(ItalicFont());
    }
    auto* group = new wxStaticBox(this, ID_GBX_CHANGE_PIN, wxEmptyString, layout.Pos(8, 40),
                                  layout.Size(520, 72), 0, "ID_GBX_CHANGE_PIN");
    auto* newLabel = new wxStaticText(this, ID_LBE_NEW_PIN,
                                      pick(wxTRANSLATE("New User PIN:"), wxTRANSLATE("New SO PIN:")),
                                      layout.Pos(14, 58), layout.Size(104, 13),
                                      wxALIGN_RIGHT | wxST_NO_AUTORESIZE, "ID_LBE_NEW_PIN");
    newPINText = new wxTextCtrl(this, ID_TXT_NEW_PIN, wxEmptyString, layout.Pos(126, 54),
                                layout.Size(384, 21), wxTE_PASSWORD, wxDefaultValidator,
                                "ID_TXT_NEW_PIN");
    auto* verifyLabel = new wxStaticText(
        this, ID_LBE_VERIFY_NEW_PIN,
        pick(wxTRANSLATE("Verify New User PIN:"), wxTRANSLATE("Verify New SO PIN:")),
        layout.Pos(14, 86), layout.Size(104, 13), wxALIGN_RIGHT | wxST_NO_AUTORESIZE,
        "ID_LBE_VERIFY_NEW_PIN");
    verifyPINText = new wxTextCtrl(this, ID_TXT_VERIFY_NEW_PIN, wxEmptyString, layout.Pos(126, 82),
                                   layout.Size(384, 21), wxTE_PASSWORD, wxDefaultValidator,
                                   "ID_TXT_VERIFY_NEW_PIN");
    errorLabel = new wxStaticText(this, ID_LBE_ERROR_MESSAGE, _("Error"), layout.Pos(12, 124),
                                  layout.Size(360, 13), wxALIGN_LEFT | wxST_NO_AUTORESIZE,
                                  "ID_LBE_ERROR_MESSAGE");
    errorLabel->SetForegroundColour(wxColour(255, 0, 0));
    errorLabel->SetFont(ItalicFont());
    okButton = new wxButton(this, ID_BTN_OK, _("OK"), layout.Pos(378, 118), layout.Size(70, 23), 0,
                            wxDefaultValidator, "ID_BTN_OK");
    cancelButton = new wxButton(this, ID_BTN_CANCEL, _("Cancel"), layout.Pos(458, 118),
                                layout.Size(70, 23), 0, wxDefaultValidator, "ID_BTN_CANCEL");

    Bind(wxEVT_BUTTON, &ChangePINDlg::OnOK, this, ID_BTN_OK);
    Bind(wxEVT_BUTTON, &ChangePINDlg::OnCancel, this, ID_BTN_CANCEL);
    BindCancelOrClose(this, wxID_NONE);
    // Cancel does not carry the stock wxID_CANCEL, so the Esc key has to be tied to it explicitly.
    SetEscapeId(ID_BTN_CANCEL);

    newPINText->SetMaxLength(PINTypingLimit(this->maxLength));
    verifyPINText->SetMaxLength(PINTypingLimit(this->maxLength));
    auto* currentLabel = new wxStaticText(
        this, ID_LBE_CURRENT_PIN,
        pick(wxTRANSLATE("Current User PIN:"), wxTRANSLATE("Current SO PIN:")), layout.Pos(14, 22),
        layout.Size(104, 13), wxALIGN_RIGHT | wxST_NO_AUTORESIZE, "ID_LBE_CURRENT_PIN");
    currentPINText = new wxTextCtrl(this, ID_TXT_CURRENT_PIN, wxEmptyString, layout.Pos(126, 18),
                                    layout.Size(384, 21), wxTE_PASSWORD, wxDefaultValidator,
                                    "ID_TXT_CURRENT_PIN");
    // The limit has two steps, not the exact maximum: a maxLength of 12 gives 16, while 8 or 6
    // gives 8.
    currentPINText->SetMaxLength(this->maxLength > 8 ? 16 : 8);
    // The current PIN comes first when tabbing through the ordinary form.
    currentPINText->MoveBeforeInTabOrder(newPINText);

    const wxString title = wxString::Format(
        pick(wxTRANSLATE("Change User PIN for \"%s\""), wxTRANSLATE("Change SO PIN for \"%s\"")),
        tokenLabel);
    SetTitle(wxString::Format("Tovrik - %s", title));

    // The prompt form keeps the positions given above and only loses the current-PIN row.
    // ChangeValue is used to empty fields because, unlike SetValue, it sends no text event.
    if (defaultPinPrompt) {
        currentLabel->Hide();
        currentPINText->Hide();
        newPINText->ChangeValue(wxEmptyString);
        newPINText->SetFocus();
    } else {
        header0->Hide();
        header1->Hide();
        // Without the headers the rows and buttons move up by 8 units, for example the new-PIN
        // field from 54 to 46. The group box now starts at 4 instead of 40, to take in the
        // current-PIN row at 18; its bottom edge goes from 112 to 104.
        group->SetSize(layout.Rect(8, 4, 520, 100));
        newLabel->Move(layout.Pos(14, 50));
        newPINText->Move(layout.Pos(126, 46));
        verifyLabel->Move(layout.Pos(14, 78));
        verifyPINText->Move(layout.Pos(126, 74));
        errorLabel->Move(layout.Pos(12, 116));
        okButton->Move(layout.Pos(378, 110));
        cancelButton->Move(layout.Pos(458, 110));
        SetClientSize(layout.Size(536, 138));
        currentPINText->ChangeValue(wxEmptyString);
        currentPINText->SetFocus();
    }
    FitTexts(this);
    FollowReadingOrder(this);
    // Centring comes last because it works from the dialog's final size.
    Centre(wxBOTH);
}

ChangePINDlg::~ChangePINDlg()
{
    WipeText(newPIN);
    WipeText(currentPIN);
}

// The form is not stored anywhere else: the field's own visibility flag is the record of it.
// IsShown reads that flag, so the answer is right even before the dialog is on the screen.
bool ChangePINDlg::IsCurrentPINShown() const
{
    return currentPINText->IsShown();
}

// The two new-PIN fields keep their texts, so only the current PIN has to be typed again. Focus
// goes to the first field that is visible, since a hidden one cannot take input.
void ChangePINDlg::ShowError(const wxString& message)
{
    SetFittedLabel(errorLabel, message);
    currentPINText->ChangeValue(wxEmptyString);
    if (IsCurrentPINShown())
        currentPINText->SetFocus();
    else
        newPINText->SetFocus();
}

void ChangePINDlg::OnOK(wxCommandEvent&)
{
    const bool currentShown = IsCurrentPINShown();
    // The check is told whether the current PIN is asked for, because in the prompt form that
    // field is hidden and empty.
    const ChangePINObjection check =
        CheckChangePINEntry(currentShown, userType, currentPINText->GetValue(),
                            newPINText->GetValue(), verifyPINText->GetValue(), minLength);
    if (!check.Passed()) {
        SetFittedLabel(errorLabel, check.message);
        if (check.clearVerify)
            verifyPINText->ChangeValue(wxEmptyString);
        FocusPinField(check.focus, check.selectAllNew, currentPINText, newPINText,
                      verifyPINText);
        return;
    }
    // Results are written only after the check has passed. In the prompt form currentPIN is not
    // touched and stays empty.
    newPIN = newPINText->GetValue();
    if (currentShown)
        currentPIN = currentPINText->GetValue();
    // EndModal is valid only while ShowModal is running; otherwise the results are set and the
    // window stays open.
    if (IsModal())
        EndModal(wxID_OK);
}

// Leaves newPIN and currentPIN as they are, so the caller must go by wxID_OK and not by their
// contents.
void ChangePINDlg::OnCancel(wxCommandEvent&)
{
    if (IsModal())
        EndModal(wxID_CANCEL);
}
