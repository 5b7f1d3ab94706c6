#include "TranslatedMessageBox.h"

#include <wx/font.h>
#include <wx/intl.h>
#include <wx/sizer.h>

namespace {

// A title bar holds, beside its text, a window icon and up to three buttons
// of about a text line's height each, with padding around them: six lines'
// height covers them on the common window managers.
constexpr int kTitleBarFurnitureInLines = 6;

}  // namespace

TranslatedMessageBox::TranslatedMessageBox(const wxString& message, const wxString& caption,
                                           long style)
    : wxGenericMessageDialog(nullptr, message, caption, style)
{
    SetYesNoLabels(_("Yes"), _("No"));
    SetOKLabel(_("OK"));
    // A question without a Cancel button would otherwise take Escape and the
    // close box as its first button, Yes: leaving a question unanswered
    // must never agree to it.
    if ((style & wxYES_NO) && !(style & wxCANCEL))
        SetEscapeId(wxID_NO);
}

void TranslatedMessageBox::Build()
{
    if (built)
        return;
    built = true;
    DoCreateMsgdialog();
}

int TranslatedMessageBox::ShowModal()
{
    Build();
    return wxMessageDialogBase::ShowModal();
}

void TranslatedMessageBox::AddMessageDialogDetails(wxSizer* sizer)
{
    sizer->Add(CaptionWidth(this, GetTitle()), 0);
}

int CaptionWidth(const wxWindow* window, const wxString& caption)
{
    wxFont bold = window->GetFont();
    bold.MakeBold();
    int width = 0, height = 0;
    window->GetTextExtent(caption, &width, &height, nullptr, nullptr, &bold);
    return width + kTitleBarFurnitureInLines * height;
}
