#include "MessageBoxDlg.h"

#include <wx/intl.h>
#include <wx/stattext.h>

#include "DialogLayout.h"
#include "DialogSupport.h"
#include "TabNavigation.h"
#include "WindowIds.h"

const long MessageBoxDlg::ID_BTN_YES = NewWindowId();
const long MessageBoxDlg::ID_BTN_NO = NewWindowId();
const long MessageBoxDlg::ID_LBE_CAPTION = NewWindowId();

MessageBoxDlg::MessageBoxDlg(wxWindow* parent, const wxString& title, const wxString& message,
                             bool yesNo)
{
    Create(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "wxID_ANY");
    const DialogLayout layout(this);
    SetClientSize(layout.Size(520, 96));
    yesButton = new wxButton(this, ID_BTN_YES, _("Yes"), layout.Pos(165, 66), layout.Size(80, 23), 0,
                             wxDefaultValidator, "ID_BTN_YES");
    noButton = new wxButton(this, ID_BTN_NO, _("No"), layout.Pos(275, 66), layout.Size(80, 23), 0,
                            wxDefaultValidator, "ID_BTN_NO");
    auto* caption = new wxStaticText(this, ID_LBE_CAPTION, _("Do you want to continue?"),
                                     layout.Pos(10, 16), layout.Size(500, 48),
                                     wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE,
                                     "ID_LBE_CAPTION");

    Bind(wxEVT_BUTTON, &MessageBoxDlg::OnYes, this, ID_BTN_YES);
    BindCancelOrClose(this, ID_BTN_NO);

    SetTitle(wxString::Format("Tovrik - %s", title));
    caption->SetLabel(message);
    // The label box keeps its drawn size; a message longer than it holds
    // makes room when the texts are fitted below.
    caption->SetSize(layout.Size(500, 48));

    if (!yesNo) {
        yesButton->Move(layout.Pos(220, 66));
        yesButton->SetLabel(_("OK"));
        noButton->Hide();
    }
    // The box has no standard Cancel button, so Escape is pointed at the
    // button that dismisses it: No, or the single OK.
    SetEscapeId(yesNo ? ID_BTN_NO : ID_BTN_YES);
    FitTexts(this);
    FollowReadingOrder(this);
    Centre(wxBOTH);
}

void MessageBoxDlg::OnYes(wxCommandEvent&)
{
    if (IsModal())
        EndModal(wxID_OK);
}
