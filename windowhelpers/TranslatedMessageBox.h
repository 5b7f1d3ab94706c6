// The utility's message box for the notices and questions that have no
// dialog of their own (ShowMessageBox in DialogSupport.h shows it).
//
// Two things set it apart from the toolkit's native box: its buttons carry
// the program's own translated labels, where the native box would keep the
// toolkit's English ones, and it is never narrower than its caption needs.
// A window manager draws the caption in a title bar as wide as the window
// and cuts what does not fit; a box sized by a short message alone would lose
// the middle of a long (translated) caption.
#ifndef TOVRIK_WINDOWHELPERS_TRANSLATEDMESSAGEBOX_H
#define TOVRIK_WINDOWHELPERS_TRANSLATEDMESSAGEBOX_H

// The base class first: the generic box's header builds on it.
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

class TranslatedMessageBox : public wxGenericMessageDialog {
public:
    // A box without a parent; style as for wxMessageBox (buttons, icon).
    // Escape and the close box answer No to a question without Cancel.
    TranslatedMessageBox(const wxString& message, const wxString& caption, long style);

    // Creates and lays out the window once; ShowModal does it by itself.
    void Build();
    // The button's identifier: wxID_YES, wxID_NO, wxID_OK or wxID_CANCEL.
    int ShowModal() override;

protected:
    // Below the message: room for the caption.
    void AddMessageDialogDetails(wxSizer* sizer) override;

private:
    bool built = false;
};

// The least width of a top-level window whose title bar is to show caption
// whole: the caption in the bold face title bars use, plus the title bar's
// own furniture (its icon, its buttons and the space around them).
int CaptionWidth(const wxWindow* window, const wxString& caption);

#endif
