#ifndef TOVRIK_MAINWINDOW_CHANGEPINDLG_H
#define TOVRIK_MAINWINDOW_CHANGEPINDLG_H

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// The modal dialog in which a new User or SO PIN is typed twice and, in the
// ordinary form, the current PIN once. The prompt form (after a login with
// the default User PIN) drops the current-PIN row and shows two header
// lines. It makes no token call: the caller reads newPIN and currentPIN.
class ChangePINDlg : public wxDialog {
public:
    static const long ID_GBX_CHANGE_PIN;
    static const long ID_LBE_HEADER_1;
    static const long ID_LBE_HEADER_0;
    static const long ID_LBE_NEW_PIN;
    static const long ID_LBE_VERIFY_NEW_PIN;
    static const long ID_TXT_NEW_PIN;
    static const long ID_TXT_VERIFY_NEW_PIN;
    static const long ID_LBE_ERROR_MESSAGE;
    static const long ID_BTN_OK;
    static const long ID_BTN_CANCEL;
    static const long ID_TXT_CURRENT_PIN;
    static const long ID_LBE_CURRENT_PIN;

    // userType 0 is the SO PIN, 1 the User PIN.
    ChangePINDlg(wxWindow* parent, const wxString& tokenLabel, int userType, int minLength,
                 int maxLength, bool defaultPinPrompt);
    ~ChangePINDlg() override;

    // Shows message in the error line and empties the current-PIN field.
    void ShowError(const wxString& message);

    // Results, set by OK; currentPIN stays empty in the prompt form.
    wxString newPIN;
    wxString currentPIN;

private:
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    bool IsCurrentPINShown() const;

    int userType;
    wxStaticText* errorLabel;
    wxTextCtrl* verifyPINText;
    wxTextCtrl* newPINText;
    wxButton* okButton;
    wxButton* cancelButton;
    wxTextCtrl* currentPINText;
    int maxLength;
    int minLength;
};

#endif
