#include "TokenFlowPrompts.h"

#include "ChangePINDlg.h"
#include "LogInDlg.h"

bool AskSecret(int kind, const wxString& title, const wxString& message,
               unsigned long maxLength, const wxString& extraLine, const wxString& errorText,
               bool& openMark, wxString& secret)
{
    auto* dialog = new LogInDlg(nullptr, kind, title, message, maxLength, extraLine);
    openMark = true;
    dialog->ShowError(errorText);
    const bool accepted = dialog->ShowModal() == wxID_OK;
    if (accepted)
        secret = dialog->value;
    dialog->Destroy();
    openMark = false;
    return accepted;
}

bool AskNewDefaultPIN(const wxString& tokenLabel, int minLength, int maxLength,
                      const wxString& errorText, bool& openMark, wxString& newPIN)
{
    auto* dialog = new ChangePINDlg(nullptr, tokenLabel, 1, minLength, maxLength, true);
    openMark = true;
    dialog->ShowError(errorText);
    const bool accepted = dialog->ShowModal() == wxID_OK;
    if (accepted)
        newPIN = dialog->newPIN;
    dialog->Destroy();
    openMark = false;
    return accepted;
}
