/*
 * Builds a modal prompt for one secret and keeps it open until OK finds some text or the prompt is
 * cancelled. The constructor places the controls in scaled pixels for a one-line message, shifts
 * them if there is an extra line, and fits the texts last. OnOK copies the entry into value before
 * ending the modal loop, so the caller reads value once ShowModal has returned wxID_OK and before
 * the dialog is destroyed.
 */
#include "LogInDlg.h"

#include <wx/intl.h>
#include <wx/statbox.h>

#include "DialogLayout.h"
#include "DialogSupport.h"
#include "TabNavigation.h"
#include "WindowIds.h"
#include "SecretText.h"

const long LogInDlg::ID_GBX_LOG_IN = NewWindowId();
const long LogInDlg::ID_LBE_NOTIFICATION = NewWindowId();
const long LogInDlg::ID_TXT_PIN = NewWindowId();
const long LogInDlg::ID_BTN_OK = NewWindowId();
const long LogInDlg::ID_BTN_CANCEL = NewWindowId();
const long LogInDlg::ID_LBE_ERROR_MESSAGE = NewWindowId();

LogInDlg::LogInDlg(wxWindow* parent, int kind, const wxString& title, const wxString& message,
                   unsigned long maxLength, const wxString& extraLine)
    : kind(kind)
{
    // Caption only: the prompt is ended by OK or Cancel, never by a close box.
    Create(parent, wxID_ANY, _("Login"), wxDefaultPosition, wxDefaultSize, wxCAPTION,
           "wxID_ANY");
    const DialogLayout layout(this);
    SetClientSize(layout.Size(536, 110));
    auto* group = new wxStaticBox(this, ID_GBX_LOG_IN, wxEmptyString, layout.Pos(8, 4),
                                  layout.Size(520, 70), 0, "ID_GBX_LOG_IN");
    auto* messageLabel = new wxStaticText(
        this, ID_LBE_NOTIFICATION, _("Please enter User PIN for "), layout.Pos(16, 18),
        layout.Size(504, 13), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE, "ID_LBE_NOTIFICATION");
    messageLabel->SetBackgroundColour(wxColour(192, 192, 192));
    pinText = new wxTextCtrl(this, ID_TXT_PIN, wxEmptyString, layout.Pos(70, 40), layout.Size(396, 21),
                             wxTE_PASSWORD | wxTE_CENTRE, wxDefaultValidator, "ID_TXT_PIN");
    pinText->SetMaxLength(16);
    okButton = new wxButton(this, ID_BTN_OK, _("OK"), layout.Pos(378, 80), layout.Size(70, 23), 0,
                            wxDefaultValidator, "ID_BTN_OK");
    cancelButton = new wxButton(this, ID_BTN_CANCEL, _("Cancel"), layout.Pos(458, 80),
                                layout.Size(70, 23), 0, wxDefaultValidator, "ID_BTN_CANCEL");
    errorLabel = new wxStaticText(this, ID_LBE_ERROR_MESSAGE, _("Error"), layout.Pos(12, 86),
                                  layout.Size(360, 13), wxALIGN_LEFT | wxST_NO_AUTORESIZE,
                                  "ID_LBE_ERROR_MESSAGE");
    errorLabel->SetForegroundColour(wxColour(255, 0, 0));
    errorLabel->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT,
                               wxFONTSTYLE_ITALIC, wxFONTWEIGHT_NORMAL));

    Bind(wxEVT_BUTTON, &LogInDlg::OnOK, this, ID_BTN_OK);
    BindCancelOrClose(this, ID_BTN_CANCEL);
    // No button carries the standard Cancel identifier, so Escape is pointed
    // at ours and ends the prompt as Cancel does.
    SetEscapeId(ID_BTN_CANCEL);

    SetTitle(wxString::Format("Tovrik - %s", title));
    if (extraLine.empty()) {
        messageLabel->SetLabel(message);
    } else {
        // The second line costs 13 drawn pixels, and every part takes the same step: the label
        // grows from 13 to 26, the group from 70 to 83 and the window from 110 to 123, while the
        // entry moves from 40 to 53 and the buttons from 80 to 93. A change to one number needs
        // the same change in the others.
        messageLabel->SetLabel(message + "\n" + extraLine);
        messageLabel->SetSize(layout.Size(504, 26));
        group->SetSize(layout.Size(520, 83));
        pinText->Move(layout.Pos(70, 53));
        okButton->Move(layout.Pos(378, 93));
        cancelButton->Move(layout.Pos(458, 93));
        errorLabel->Move(layout.Pos(12, 99));
        SetClientSize(layout.Size(536, 123));
    }
    // Replaces the 16 set at creation; 0 would lift the limit, not block typing.
    pinText->SetMaxLength(maxLength);
    pinText->ChangeValue(wxEmptyString);
    pinText->SetFocus();
    // Fitting may enlarge the window, so it follows the last text and size change and comes before
    // centring.
    FitTexts(this);
    FollowReadingOrder(this);
    Centre(wxBOTH);
}

LogInDlg::~LogInDlg()
{
    // The dialog's copy ends here, so a caller that still needs the secret must have taken its
    // own.
    WipeText(value);
}

wxString LogInDlg::EmptyEntryText(int kind)
{
    // A kind outside the enum gives an empty sentence, which leaves the error line blank when OK
    // refuses an empty entry.
    switch (kind) {
    case SOPIN:
        return _("Please input the SO PIN.");
    case UserPIN:
        return _("Please input the User PIN.");
    case FilePassword:
        return _("Please input the password.");
    default:
        return wxEmptyString;
    }
}

void LogInDlg::ShowError(const wxString& message)
{
    SetFittedLabel(errorLabel, message);
    pinText->ChangeValue(wxEmptyString);
    pinText->SetFocus();
}

void LogInDlg::OnOK(wxCommandEvent&)
{
    const wxString typed = pinText->GetValue();
    // Only a zero-length entry is refused; blanks count as text.
    if (typed.empty()) {
        SetFittedLabel(errorLabel, EmptyEntryText(kind));
        pinText->SetFocus();
        return;
    }
    value = typed;
    // EndModal is valid only while a modal loop runs.
    if (IsModal())
        EndModal(wxID_OK);
}
