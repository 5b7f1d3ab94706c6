#ifndef TOVRIK_WINDOWHELPERS_LOGINDLG_H
#define TOVRIK_WINDOWHELPERS_LOGINDLG_H

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// The modal prompt for one secret: a token's SO PIN or User PIN, or the
// password of a certificate file. It refuses an empty entry itself; checking
// the secret is the caller's work, which puts its retry sentence into the
// error line with ShowError before showing a new prompt.
class LogInDlg : public wxDialog {
public:
    // What the prompt asks for; it picks the sentence for an empty entry.
    enum Kind { SOPIN = 0, UserPIN = 1, FilePassword = 2 };

    static const long ID_GBX_LOG_IN;
    static const long ID_LBE_NOTIFICATION;
    static const long ID_TXT_PIN;
    static const long ID_BTN_OK;
    static const long ID_BTN_CANCEL;
    static const long ID_LBE_ERROR_MESSAGE;

    // An empty extraLine gives the one-line layout; otherwise the message
    // and the extra line are shown on two lines. maxLength limits typing.
    LogInDlg(wxWindow* parent, int kind, const wxString& title, const wxString& message,
             unsigned long maxLength, const wxString& extraLine);
    ~LogInDlg() override;

    // Shows message in the error line and empties the entry, so a repeated
    // prompt never shows the secret that was refused.
    void ShowError(const wxString& message);

    // The text typed when OK was accepted; empty until then.
    wxString value;

    // The sentence OK shows for an empty entry of this kind.
    static wxString EmptyEntryText(int kind);

private:
    void OnOK(wxCommandEvent& event);

    int kind;
    wxTextCtrl* pinText;
    wxStaticText* errorLabel;
    wxButton* okButton;
    wxButton* cancelButton;
};

#endif
