#ifndef TOVRIK_WINDOWHELPERS_MESSAGEBOXDLG_H
#define TOVRIK_WINDOWHELPERS_MESSAGEBOXDLG_H

#include <wx/button.h>
#include <wx/dialog.h>

// The utility's own question box with "Yes" and "No", or a single "OK".
// ShowModal gives wxID_OK for Yes/OK and wxID_CANCEL for No or closing.
class MessageBoxDlg : public wxDialog {
public:
    static const long ID_BTN_YES;
    static const long ID_BTN_NO;
    static const long ID_LBE_CAPTION;

    MessageBoxDlg(wxWindow* parent, const wxString& title, const wxString& message, bool yesNo);

private:
    void OnYes(wxCommandEvent& event);

    wxButton* noButton;
    wxButton* yesButton;
};

#endif
