/*
 * Lays out the PIN unlock form in its constructor, then lets OnOK decide whether what was typed
 * may leave it. An entry that fails CheckUnlockPINEntry keeps the dialog open with the objection
 * in the error line; one that passes is copied into newUserPIN and soPIN before the modal loop
 * ends. The caller reads both between the end of ShowModal and the destructor, which wipes them.
 * SetErrorMessage is the way in for a refusal that came from outside, and it chooses its reaction
 * from the sentence alone.
 */
#include "UnlockPINDlg.h"

#include <wx/intl.h>

#include "DialogLayout.h"
#include "DialogSupport.h"
#include "TabNavigation.h"
#include "PinFieldFocus.h"
#include "WindowIds.h"
#include "PinEntryChecks.h"
#include "SecretText.h"
#include "TokenAdminRules.h"

// These get their values while the program's static objects are set up, so they cannot serve as
// case labels, and a static initializer in another source could still read them as 0.
const long UnlockPINDlg::ID_LINE_DIV = NewWindowId();
const long UnlockPINDlg::ID_GBX_MAIN = NewWindowId();
const long UnlockPINDlg::ID_LBE_NEW_USER_PIN = NewWindowId();
const long UnlockPINDlg::ID_LBE_VERIFY_NEW_USER_PIN = NewWindowId();
const long UnlockPINDlg::ID_TXT_NEW_USER_PIN = NewWindowId();
const long UnlockPINDlg::ID_TXT_VERIFY_NEW_USER_PIN = NewWindowId();
const long UnlockPINDlg::ID_LBE_NOTIFICATION = NewWindowId();
const long UnlockPINDlg::ID_LBE_CURRENT_SO_PIN = NewWindowId();
const long UnlockPINDlg::ID_TXT_CURRENT_SO_PIN = NewWindowId();
const long UnlockPINDlg::ID_BTN_OK = NewWindowId();
const long UnlockPINDlg::ID_LBE_ERROR_MESSAGE = NewWindowId();
const long UnlockPINDlg::ID_BTN_CANCEL = NewWindowId();

namespace {

// The dialog's geometry in drawn pixels, in one place; DialogLayout scales
// it to this platform's font.
struct Box {
    int x, y, width, height;
    wxPoint Position(const DialogLayout& layout) const { return layout.Pos(x, y); }
    wxSize Size(const DialogLayout& layout) const { return layout.Size(width, height); }
};
// Only the size of this box is used. The group box and Cancel both end at 528 (8 + 520 and 458 +
// 70), which leaves a margin of 8 within 536.
constexpr Box kClient {0, 0, 536, 166};
constexpr Box kDivider {8, 76, 520, 2};
constexpr Box kGroupBox {8, 4, 520, 128};
// Captions are 13 high beside fields of 21, so each starts 4 lower than its field to sit centred:
// 22 against 18 here.
constexpr Box kNewCaption {14, 22, 104, 13};
constexpr Box kVerifyCaption {14, 50, 104, 13};
constexpr Box kNewField {126, 18, 384, 21};
constexpr Box kVerifyField {126, 46, 384, 21};
constexpr Box kNotification {16, 84, 504, 13};
constexpr Box kSOCaption {16, 106, 104, 13};
constexpr Box kSOField {126, 102, 384, 21};
constexpr Box kOKButton {378, 138, 70, 23};
// Ends at 14 + 360 = 374, just short of the OK button at 378; a wider line would run under the
// button.
constexpr Box kErrorLine {14, 144, 360, 13};
constexpr Box kCancelButton {458, 138, 70, 23};

}  // namespace

// Of the three limits only minLength is kept, because OnOK needs it; the two maxima are spent here
// on the text fields.
UnlockPINDlg::UnlockPINDlg(wxWindow* parent, const wxString& tokenLabel, int minLength,
                           int maxLength, int soMaxLength, wxWindowID, const wxPoint&,
                           const wxSize&)
    : minLength(minLength)
{
    // Caption only: the dialog is ended by its buttons, never by a close box.
    Create(parent, wxID_ANY, _("Unlock User PIN"), wxDefaultPosition, wxDefaultSize, wxCAPTION,
           "wxID_ANY");
    // Needs the window made by Create, since the scale is taken from the dialog's font.
    const DialogLayout layout(this);
    SetClientSize(kClient.Size(layout));

    // Without wxST_NO_AUTORESIZE a label shrinks to its text, and right alignment would have no
    // room to act in.
    const long rightCaption = wxALIGN_RIGHT | wxST_NO_AUTORESIZE;
    divider = new wxStaticLine(this, ID_LINE_DIV, kDivider.Position(layout), kDivider.Size(layout),
                               wxLI_HORIZONTAL, "ID_LINE_DIV");
    group = new wxStaticBox(this, ID_GBX_MAIN, wxEmptyString, kGroupBox.Position(layout),
                            kGroupBox.Size(layout), 0, "ID_GBX_MAIN");
    newPINCaption = new wxStaticText(this, ID_LBE_NEW_USER_PIN, _("New User PIN:"),
                                     kNewCaption.Position(layout), kNewCaption.Size(layout),
                                     rightCaption, "ID_LBE_NEW_USER_PIN");
    new wxStaticText(this, ID_LBE_VERIFY_NEW_USER_PIN, _("Verify New User PIN:"),
                     kVerifyCaption.Position(layout), kVerifyCaption.Size(layout), rightCaption,
                     "ID_LBE_VERIFY_NEW_USER_PIN");
    newPINText = new wxTextCtrl(this, ID_TXT_NEW_USER_PIN, wxEmptyString,
                                kNewField.Position(layout), kNewField.Size(layout), wxTE_PASSWORD,
                                wxDefaultValidator, "ID_TXT_NEW_USER_PIN");
    verifyPINText = new wxTextCtrl(this, ID_TXT_VERIFY_NEW_USER_PIN, wxEmptyString,
                                   kVerifyField.Position(layout), kVerifyField.Size(layout),
                                   wxTE_PASSWORD, wxDefaultValidator, "ID_TXT_VERIFY_NEW_USER_PIN");
    new wxStaticText(this, ID_LBE_NOTIFICATION, _("SO PIN is required to verify authorization."),
                     kNotification.Position(layout), kNotification.Size(layout),
                     wxALIGN_LEFT | wxST_NO_AUTORESIZE, "ID_LBE_NOTIFICATION");
    new wxStaticText(this, ID_LBE_CURRENT_SO_PIN, _("Current SO PIN:"), kSOCaption.Position(layout),
                     kSOCaption.Size(layout), rightCaption, "ID_LBE_CURRENT_SO_PIN");
    soPINText = new wxTextCtrl(this, ID_TXT_CURRENT_SO_PIN, wxEmptyString,
                               kSOField.Position(layout), kSOField.Size(layout), wxTE_PASSWORD,
                               wxDefaultValidator, "ID_TXT_CURRENT_SO_PIN");
    okButton = new wxButton(this, ID_BTN_OK, _("OK"), kOKButton.Position(layout),
                            kOKButton.Size(layout), 0, wxDefaultValidator, "ID_BTN_OK");
    errorLabel = new wxStaticText(this, ID_LBE_ERROR_MESSAGE, _("Error"),
                                  kErrorLine.Position(layout), kErrorLine.Size(layout),
                                  wxALIGN_LEFT | wxST_NO_AUTORESIZE, "ID_LBE_ERROR_MESSAGE");
    // Colour and font are set before FitTexts below, so the line is measured in the italic it is
    // shown in.
    errorLabel->SetForegroundColour(wxColour(255, 0, 0));
    errorLabel->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT,
                               wxFONTSTYLE_ITALIC, wxFONTWEIGHT_NORMAL));
    cancelButton = new wxButton(this, ID_BTN_CANCEL, _("Cancel"), kCancelButton.Position(layout),
                                kCancelButton.Size(layout), 0, wxDefaultValidator, "ID_BTN_CANCEL");

    // OK has an identifier of its own, not wxID_OK, so the toolkit's stock handler does not end
    // the dialog before OnOK has checked the entry.
    Bind(wxEVT_BUTTON, &UnlockPINDlg::OnOK, this, ID_BTN_OK);
    BindCancelOrClose(this, ID_BTN_CANCEL);
    // Escape ends the dialog as Cancel does.
    SetEscapeId(ID_BTN_CANCEL);

    // The label goes in as an argument at both levels and never as a format, so a percent sign in
    // a token's name is shown as it is.
    SetTitle(wxString::Format("Tovrik - %s",
                              wxString::Format(_("Unlock User PIN for \"%s\""), tokenLabel)));
    // Both fields take the same limit, or a long PIN could be typed once but not repeated. The
    // minimum is left to OnOK.
    newPINText->SetMaxLength(PINTypingLimit(maxLength));
    verifyPINText->SetMaxLength(PINTypingLimit(maxLength));
    soPINText->SetMaxLength(PINTypingLimit(soMaxLength));
    // Fitting can push controls down and enlarge the dialog, so it follows the last control and
    // precedes Centre, which needs the final size.
    FitTexts(this);
    FollowReadingOrder(this);
    Centre(wxBOTH);
}

UnlockPINDlg::~UnlockPINDlg()
{
    WipeText(newUserPIN);
    WipeText(soPIN);
}

void UnlockPINDlg::SetErrorMessage(const wxString& message)
{
    SetFittedLabel(errorLabel, message);
    const SOFieldReaction reaction = ReactionToUnlockMessage(message);
    // ChangeValue, unlike SetValue, sends no text event. The two new PIN fields keep their
    // content.
    if (reaction.clear)
        soPINText->ChangeValue(wxEmptyString);
    if (reaction.focus)
        soPINText->SetFocus();
}

void UnlockPINDlg::OnOK(wxCommandEvent&)
{
    // Only the lower bound is passed on; the upper one is held by the fields' typing limits.
    const UnlockPINObjection check = CheckUnlockPINEntry(
        newPINText->GetValue(), verifyPINText->GetValue(), soPINText->GetValue(), minLength);
    if (!check.Passed()) {
        // Written straight to the label rather than through SetErrorMessage, so a local objection
        // does not empty the SO PIN field.
        SetFittedLabel(errorLabel, check.message);
        // The SO PIN field stands where the other dialogs have the current PIN.
        FocusPinField(check.focus, check.selectAllNew, soPINText, newPINText, verifyPINText);
        return;
    }
    // Stored before EndModal, because the caller reads them once ShowModal returns. After Cancel
    // they are still empty.
    newUserPIN = newPINText->GetValue();
    soPIN = soPINText->GetValue();
    if (IsModal())
        EndModal(wxID_OK);
}
