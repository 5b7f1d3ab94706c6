#include "RenameTokenDlg.h"

#include <wx/intl.h>

#include "DialogLayout.h"
#include "DialogSupport.h"
#include "TabNavigation.h"
#include "FieldByteLimit.h"
#include "WindowIds.h"
#include "TokenAdminRules.h"

const long RenameTokenDlg::ID_SBX_TOKEN_NAME = NewWindowId();
const long RenameTokenDlg::ID_TXT_NEW_TOKEN_NAME = NewWindowId();
const long RenameTokenDlg::ID_BTN_CHANGE = NewWindowId();
const long RenameTokenDlg::ID_BTN_CANCEL = NewWindowId();
const long RenameTokenDlg::ID_LBL_ERROR = NewWindowId();
const long RenameTokenDlg::ID_LBE_NEW_TOKEN_LABEL = NewWindowId();
const long RenameTokenDlg::ID_LBE_CURRENT_TOKEN_LABEL = NewWindowId();
const long RenameTokenDlg::ID_TXT_CURRENT_TOKEN_NAME = NewWindowId();

namespace {

// The dialog's geometry in drawn pixels, in one place; DialogLayout scales
// it to this platform's font.
struct Box {
    int x, y, width, height;  // width 0: as wide as its text
    wxPoint Position(const DialogLayout& layout) const { return layout.Pos(x, y); }
    wxSize Size(const DialogLayout& layout) const
    {
        return width == 0 ? wxDefaultSize : layout.Size(width, height);
    }
};
constexpr Box kClient {0, 0, 476, 115};
constexpr Box kGroupBox {8, 4, 460, 72};
constexpr Box kCurrentCaption {16, 22, 106, 13};
constexpr Box kCurrentField {128, 18, 332, 21};
constexpr Box kNewCaption {16, 50, 0, 0};
constexpr Box kNewField {128, 46, 332, 21};
constexpr Box kErrorLine {12, 92, 304, 13};
constexpr Box kChangeButton {320, 86, 70, 23};
constexpr Box kCancelButton {400, 86, 70, 23};

// The token stores 32 bytes of UTF-8; a new label is kept one shorter. The
// limits count bytes: an accented letter takes two.
constexpr int kNewLabelLimit = 31;
constexpr int kCurrentLabelLimit = 32;

}  // namespace

RenameTokenDlg::RenameTokenDlg(wxWindow* parent, const wxString& currentLabel, wxWindowID,
                               const wxPoint&, const wxSize&)
{
    // Caption only: the dialog is ended by its buttons, never by a close box.
    Create(parent, wxID_ANY, _("Rename Token"), wxDefaultPosition, wxDefaultSize, wxCAPTION,
           "wxID_ANY");
    const DialogLayout layout(this);
    SetClientSize(kClient.Size(layout));

    group = new wxStaticBox(this, ID_SBX_TOKEN_NAME, wxEmptyString, kGroupBox.Position(layout),
                            kGroupBox.Size(layout), 0, "ID_SBX_TOKEN_NAME");
    newLabelText =
        new wxTextCtrl(this, ID_TXT_NEW_TOKEN_NAME, wxEmptyString, kNewField.Position(layout),
                       kNewField.Size(layout), 0, wxDefaultValidator, "ID_TXT_NEW_TOKEN_NAME");
    FieldByteLimit().Attach(newLabelText, kNewLabelLimit);
    changeButton = new wxButton(this, ID_BTN_CHANGE, _("OK"), kChangeButton.Position(layout),
                                kChangeButton.Size(layout), 0, wxDefaultValidator, "ID_BTN_CHANGE");
    changeButton->SetDefault();
    cancelButton = new wxButton(this, ID_BTN_CANCEL, _("Cancel"), kCancelButton.Position(layout),
                                kCancelButton.Size(layout), 0, wxDefaultValidator, "ID_BTN_CANCEL");
    errorLabel = new wxStaticText(this, ID_LBL_ERROR, _("Error"), kErrorLine.Position(layout),
                                  kErrorLine.Size(layout), wxALIGN_LEFT | wxST_NO_AUTORESIZE,
                                  "ID_LBL_ERROR");
    errorLabel->SetForegroundColour(wxColour(255, 0, 0));
    // The face is asked for by name; where it is not installed the font
    // system substitutes one of the same family.
    errorLabel->SetFont(
        wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_NORMAL, false, "Tahoma"));
    new wxStaticText(this, ID_LBE_NEW_TOKEN_LABEL, _("New Token Label:"),
                     kNewCaption.Position(layout), kNewCaption.Size(layout), 0,
                     "ID_LBE_NEW_TOKEN_LABEL");
    currentLabelCaption =
        new wxStaticText(this, ID_LBE_CURRENT_TOKEN_LABEL, _("Current Token Label:"),
                         kCurrentCaption.Position(layout), kCurrentCaption.Size(layout), 0,
                         "ID_LBE_CURRENT_TOKEN_LABEL");
    currentLabelText = new wxTextCtrl(this, ID_TXT_CURRENT_TOKEN_NAME, wxEmptyString,
                                      kCurrentField.Position(layout), kCurrentField.Size(layout), 0,
                                      wxDefaultValidator, "ID_TXT_CURRENT_TOKEN_NAME");
    currentLabelText->SetMaxLength(kCurrentLabelLimit);
    currentLabelText->Disable();

    Bind(wxEVT_BUTTON, &RenameTokenDlg::OnOK, this, ID_BTN_CHANGE);
    BindCancelOrClose(this, ID_BTN_CANCEL);
    // Escape ends the dialog as Cancel does.
    SetEscapeId(ID_BTN_CANCEL);

    SetTitle(wxString::Format("Tovrik - %s", _("Rename Token")));
    errorLabel->SetLabel(wxEmptyString);
    currentLabelText->ChangeValue(currentLabel);
    FitTexts(this);
    FollowReadingOrder(this);
    Centre(wxBOTH);
}

void RenameTokenDlg::OnOK(wxCommandEvent&)
{
    const LabelObjection check =
        CheckNewTokenLabel(newLabelText->GetValue(), currentLabelText->GetValue());
    if (!check.Passed()) {
        SetFittedLabel(errorLabel, check.message);
        // Focus first: taking the focus may select the whole text, which the
        // fix below then sets as it needs.
        newLabelText->SetFocus();
        switch (check.fix) {
        case LabelFieldFix::Focus:
            break;
        case LabelFieldFix::SelectAll:
            newLabelText->SelectAll();
            break;
        case LabelFieldFix::Replace:
            newLabelText->ChangeValue(check.corrected);
            newLabelText->SetInsertionPointEnd();
            break;
        }
        return;
    }
    newLabel = newLabelText->GetValue();
    if (IsModal())
        EndModal(wxID_OK);
}
