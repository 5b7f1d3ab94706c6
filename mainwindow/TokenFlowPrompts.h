#ifndef TOVRIK_MAINWINDOW_TOKENFLOWPROMPTS_H
#define TOVRIK_MAINWINDOW_TOKENFLOWPROMPTS_H

#include <wx/string.h>

// Each prompt of the token flows is a new dialog for one showing. While it
// is shown, openMark is set, so the polling worker can close it by its
// caption when the token goes away; a dialog closed that way ends like
// Cancel. Every helper returns true only when the user pressed OK.

// A LogInDlg; on OK, secret receives what was typed.
bool AskSecret(int kind, const wxString& title, const wxString& message,
               unsigned long maxLength, const wxString& extraLine, const wxString& errorText,
               bool& openMark, wxString& secret);

// The default-PIN prompt of ChangePINDlg; on OK, newPIN receives the new PIN.
bool AskNewDefaultPIN(const wxString& tokenLabel, int minLength, int maxLength,
                      const wxString& errorText, bool& openMark, wxString& newPIN);

// The ordinary ChangePINDlg (userType 0 SO PIN, 1 User PIN); on OK,
// currentPIN and newPIN receive what was typed.
bool AskPINChange(const wxString& tokenLabel, int userType, int minLength, int maxLength,
                  const wxString& errorText, bool& openMark, wxString& currentPIN,
                  wxString& newPIN);

// An UnlockPINDlg; on OK, soPIN and newUserPIN receive what was typed.
bool AskUnlockPIN(const wxString& tokenLabel, int minLength, int maxLength, int soMaxLength,
                  const wxString& errorText, bool& openMark, wxString& soPIN,
                  wxString& newUserPIN);

// A RenameTokenDlg; on OK, newLabel receives the accepted label.
bool AskNewTokenLabel(const wxString& currentLabel, bool& openMark, wxString& newLabel);

#endif
