/*
 * Runs the modal prompts of the token flows and hands back what the user typed. Each function
 * builds its dialog and passes it to one shared helper, which shows it, copies the results out on
 * OK and destroys it; all but the rename prompt first put an error text into the dialog. The
 * caller's output strings change only on OK, so after any other ending they hold what they held
 * before.
 */
#include "TokenFlowPrompts.h"

#include "ChangePINDlg.h"
#include "LogInDlg.h"
#include "RenameTokenDlg.h"
#include "UnlockPINDlg.h"

namespace {

// Shows a new dialog once under its open mark; on OK, take reads its
// results before it is destroyed.
template <typename Dialog, typename Take>
bool ShowPrompt(Dialog* dialog, bool& openMark, Take take)
{
    // Raised before ShowModal because that call does not return until the dialog has ended.
    openMark = true;
    const bool accepted = dialog->ShowModal() == wxID_OK;
    // The results are members of the dialog, so they are copied before Destroy; the pointer must
    // not be used after that.
    if (accepted)
        take(*dialog);
    dialog->Destroy();
    openMark = false;
    return accepted;
}

}  // namespace

bool AskSecret(int kind, const wxString& title, const wxString& message,
               unsigned long maxLength, const wxString& extraLine, const wxString& errorText,
               bool& openMark, wxString& secret)
{
    // The dialog has to come from the heap, since ShowPrompt ends its life with Destroy.
    auto* dialog = new LogInDlg(nullptr, kind, title, message, maxLength, extraLine);
    dialog->ShowError(errorText);
    return ShowPrompt(dialog, openMark, [&](LogInDlg& d) { secret = d.value; });
}

bool AskNewDefaultPIN(const wxString& tokenLabel, int minLength, int maxLength,
                      const wxString& errorText, bool& openMark, wxString& newPIN)
{
    // The fixed 1 selects the User PIN, and the last argument, true, selects the default-PIN form
    // that AskPINChange turns off with false.
    auto* dialog = new ChangePINDlg(nullptr, tokenLabel, 1, minLength, maxLength, true);
    dialog->ShowError(errorText);
    return ShowPrompt(dialog, openMark, [&](ChangePINDlg& d) { newPIN = d.newPIN; });
}

bool AskPINChange(const wxString& tokenLabel, int userType, int minLength, int maxLength,
                  const wxString& errorText, bool& openMark, wxString& currentPIN,
                  wxString& newPIN)
{
    auto* dialog = new ChangePINDlg(nullptr, tokenLabel, userType, minLength, maxLength, false);
    dialog->ShowError(errorText);
    // The captured references are used only while ShowPrompt runs, so they cannot outlive the
    // caller's strings.
    return ShowPrompt(dialog, openMark, [&](ChangePINDlg& d) {
        currentPIN = d.currentPIN;
        newPIN = d.newPIN;
    });
}

bool AskUnlockPIN(const wxString& tokenLabel, int minLength, int maxLength, int soMaxLength,
                  const wxString& errorText, bool& openMark, wxString& soPIN,
                  wxString& newUserPIN)
{
    auto* dialog = new UnlockPINDlg(nullptr, tokenLabel, minLength, maxLength, soMaxLength);
    dialog->SetErrorMessage(errorText);
    return ShowPrompt(dialog, openMark, [&](UnlockPINDlg& d) {
        soPIN = d.soPIN;
        newUserPIN = d.newUserPIN;
    });
}

bool AskNewTokenLabel(const wxString& currentLabel, bool& openMark, wxString& newLabel)
{
    auto* dialog = new RenameTokenDlg(nullptr, currentLabel);
    return ShowPrompt(dialog, openMark, [&](RenameTokenDlg& d) { newLabel = d.newLabel; });
}
