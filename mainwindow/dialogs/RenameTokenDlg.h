#ifndef TOVRIK_MAINWINDOW_RENAMETOKENDLG_H
#define TOVRIK_MAINWINDOW_RENAMETOKENDLG_H

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// The modal dialog in which the user gives the selected token a new label.
// It shows the current label, checks the new one on OK and keeps it in
// newLabel; the rename flow of the main window writes it to the token.
class RenameTokenDlg : public wxDialog {
public:
    static const long ID_SBX_TOKEN_NAME;
    static const long ID_TXT_NEW_TOKEN_NAME;
    static const long ID_BTN_CHANGE;
    static const long ID_BTN_CANCEL;
    static const long ID_LBL_ERROR;
    static const long ID_LBE_NEW_TOKEN_LABEL;
    static const long ID_LBE_CURRENT_TOKEN_LABEL;
    static const long ID_TXT_CURRENT_TOKEN_NAME;

    // The identifier, position and size are accepted for the toolkit's usual
    // form and not used: the dialog always lays itself out.
    RenameTokenDlg(wxWindow* parent, const wxString& currentLabel, wxWindowID id = wxID_ANY,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

    // The accepted new label; empty until OK succeeds.
    wxString newLabel;

private:
    void OnOK(wxCommandEvent& event);

    wxButton* changeButton;
    wxTextCtrl* currentLabelText;
    wxStaticText* errorLabel;
    wxButton* cancelButton;
    wxStaticBox* group;
    wxStaticText* currentLabelCaption;
    wxTextCtrl* newLabelText;
};

#endif
