#ifndef TOVRIK_MAINWINDOW_UNLOCKPINDLG_H
#define TOVRIK_MAINWINDOW_UNLOCKPINDLG_H

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// The modal dialog in which the user unblocks a locked User PIN: a new User
// PIN typed twice and the current SO PIN that authorizes it. It makes no
// token call: the unlock flow reads newUserPIN and soPIN after OK and, when
// the token refuses, shows a fresh dialog with SetErrorMessage.
class UnlockPINDlg : public wxDialog {
public:
    static const long ID_LINE_DIV;
    static const long ID_GBX_MAIN;
    static const long ID_LBE_NEW_USER_PIN;
    static const long ID_LBE_VERIFY_NEW_USER_PIN;
    static const long ID_TXT_NEW_USER_PIN;
    static const long ID_TXT_VERIFY_NEW_USER_PIN;
    static const long ID_LBE_NOTIFICATION;
    static const long ID_LBE_CURRENT_SO_PIN;
    static const long ID_TXT_CURRENT_SO_PIN;
    static const long ID_BTN_OK;
    static const long ID_LBE_ERROR_MESSAGE;
    static const long ID_BTN_CANCEL;

    // minLength and maxLength bound the new User PIN, soMaxLength the SO
    // PIN. The identifier, position and size are accepted for the toolkit's
    // usual form and not used.
    UnlockPINDlg(wxWindow* parent, const wxString& tokenLabel, int minLength, int maxLength,
                 int soMaxLength, wxWindowID id = wxID_ANY,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~UnlockPINDlg() override;

    // Shows message in the error line; a refused SO PIN also empties the SO
    // PIN field, and any sentence about the SO PIN focuses it.
    void SetErrorMessage(const wxString& message);

    // Results, set by OK.
    wxString newUserPIN;
    wxString soPIN;

private:
    void OnOK(wxCommandEvent& event);

    wxStaticText* errorLabel;
    wxStaticText* newPINCaption;
    wxTextCtrl* newPINText;
    wxStaticLine* divider;
    wxTextCtrl* verifyPINText;
    wxButton* okButton;
    wxButton* cancelButton;
    wxTextCtrl* soPINText;
    wxStaticBox* group;
    int minLength;
};

#endif
