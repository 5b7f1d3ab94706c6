// Logging the user in and out of the selected token, the offer to replace a
// default User PIN, and the silent re-login other operations need.
#include <wx/intl.h>

#include "ErrorTexts.h"
#include "LogInDlg.h"
#include "SecretText.h"
#include "TokenFlowPrompts.h"
#include "TokenFlowRules.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

void TovrikFrm::OnLogIn(wxCommandEvent&)
{
    // A click that arrives while another operation holds the token, or
    // without a selected slot, starts nothing.
    const int row = GetSelectedSlotIndex();
    if (row < 0 || row >= kMaxSlotRows || isBusy || initializingToken)
        return;
    if (slots[row].loggedIn)
        LogOutUser(row);
    else
        LogInUser(row);
}

void TovrikFrm::LogInUser(int row)
{
    ShowStatus(_("Preparing to login . . ."));
    UpdateControls(false, slots[row]);

    const wxString failedPrefix = _("Failed to login.");
    const wxString cancelled =
        JoinMessages(_("User has not logged in because the operation was cancelled."), "");
    const unsigned long limit = LoginPromptLimit(tokenInfo.maxPinLen);
    const wxString message =
        wxString::Format(_("Please enter User PIN for \"%s\"."), tokenInfo.label);

    bool paused = false;
    wxString pin;
    try {
        if (!AskSecret(LogInDlg::UserPIN, _("Login"), message, limit, wxEmptyString,
                       wxEmptyString, isLoginDlgOpen, pin))
            throw FlowFailure{cancelled};
        ShowStatus(_("Logging in . . ."));
        PausePolling();
        paused = true;

        OpenSessionIfNone(row, failedPrefix);
        LogInWithTypedPIN(row, CKU_USER, pin, failedPrefix, cancelled, [&](CK_RV rv) {
            // Polling runs while the user types, so a token pulled meanwhile
            // closes the prompt.
            ShowStatus(failedPrefix);
            ResumePolling();
            paused = false;
            WipeText(pin);
            if (!AskSecret(LogInDlg::UserPIN, _("Login"), message, limit, wxEmptyString,
                           GetPINErrorText(rv, false), isLoginDlgOpen, pin))
                return false;
            ShowStatus(_("Logging in . . ."));
            PausePolling();
            paused = true;
            return true;
        });

        slots[row].loggedIn = true;
        slots[row].cachedPIN = ScramblePIN(pin);
        ShowStatus(_("User has logged in successfully."));
        ResumePolling();
        paused = false;

        if (settings->GetIsAskChangeDefaultPin() && pin == settings->GetUserPINDefaultValue())
            ChangeDefaultPIN(row, pin, paused);
        UpdateControlsForShownRow();
    } catch (const FlowFailure& failure) {
        if (paused)
            ResumePolling();
        UpdateControlsForShownRow();
        ShowStatus(failure.message);
    }
    WipeText(pin);
}

void TovrikFrm::LogInWithTypedPIN(int row, CK_USER_TYPE userType, const wxString& pin,
                                  const wxString& failedPrefix, const wxString& cancelled,
                                  const std::function<bool(CK_RV)>& askAgain)
{
    const bool isSO = userType == CKU_SO;
    int automaticRepeats = 0;
    for (;;) {
        const CK_RV rv = cryptoki->LogIn(userType, sessions[row], pin);
        if (rv == CKR_OK)
            return;
        if (IsWrongPINResult(rv)) {
            if (!askAgain(rv))
                throw FlowFailure{cancelled};
            continue;
        }
        if (rv == CKR_PIN_LOCKED)
            throw FlowFailure{GetPINErrorText(rv, isSO, failedPrefix)};
        if (!IsRecoverableLoginResult(rv) || ++automaticRepeats > kMaxAutomaticLoginRepeats)
            throw FlowFailure{GetCryptokiErrorText(rv, failedPrefix)};

        if (rv == CKR_SESSION_HANDLE_INVALID) {
            const CK_RV opened = OpenSessionForRow(row);
            if (opened != CKR_OK)
                throw FlowFailure{GetCryptokiErrorText(opened, failedPrefix)};
            continue;
        }
        // A login is already in force on the token: end it and log in again.
        const CK_RV loggedOut = cryptoki->LogOut(sessions[row]);
        if (loggedOut == CKR_DEVICE_ERROR) {
            const CK_RV opened = OpenSessionForRow(row);
            if (opened != CKR_OK)
                throw FlowFailure{GetCryptokiErrorText(opened, failedPrefix)};
        } else if (loggedOut != CKR_OK) {
            throw FlowFailure{GetCryptokiErrorText(loggedOut, failedPrefix)};
        }
    }
}

void TovrikFrm::ChangeDefaultPIN(int row, const wxString& pin, bool& paused)
{
    const wxString cancelled = JoinMessages(
        _("User has logged in successfully but default User PIN has not been changed."), "");
    const int minLength = static_cast<int>(tokenInfo.minPinLen);
    const int maxLength = static_cast<int>(tokenInfo.maxPinLen);

    wxString newPIN;
    struct Wipe {
        wxString& text;
        ~Wipe() { WipeText(text); }
    } wipeNewPIN{newPIN};

    if (!AskNewDefaultPIN(tokenInfo.label, minLength, maxLength, wxEmptyString,
                          isDefaultPINDlgOpen, newPIN))
        throw FlowFailure{cancelled};
    while (newPIN == pin) {
        if (!AskNewDefaultPIN(tokenInfo.label, minLength, maxLength,
                              _("Please change default User PIN."), isDefaultPINDlgOpen, newPIN))
            throw FlowFailure{cancelled};
    }

    PausePolling();
    paused = true;
    const CK_RV rv = cryptoki->SetPIN(sessions[row], pin, newPIN);
    if (rv != CKR_OK)
        throw FlowFailure{GetCryptokiErrorText(
            rv, _("User has logged in successfully. Default User PIN has not been changed."))};
    slots[row].cachedPIN = ScramblePIN(newPIN);
    ShowStatus(_("User has logged in successfully. Default User PIN has also been changed."));
    ResumePolling();
    paused = false;
}

void TovrikFrm::LogOutUser(int row)
{
    PausePolling();
    ShowStatus(_("Logging out . . ."));
    UpdateControls(false, slots[row]);
    SlotRecord& slot = slots[row];
    // Closing all sessions ends the login even when the logout call fails,
    // so neither result changes what the user is told.
    if (sessions[row] != 0) {
        if (slot.loggedIn)
            cryptoki->LogOut(sessions[row]);
        cryptoki->CloseAllSessions(slot.slotId);
        sessions[row] = 0;
    }
    WipeText(slot.cachedPIN);
    slot.loggedIn = false;
    UpdateControls(true, slot);
    ShowStatus(_("User has logged out successfully."));
    ResumePolling();
}

CK_RV TovrikFrm::ReLogin(int row)
{
    // A slot-list rebuild drops the row's session but keeps its login by
    // the serial number, so a row offered as logged in may have none.
    if (sessions[row] == 0) {
        const CK_RV opened = OpenSessionForRow(row);
        if (opened != CKR_OK)
            return opened;
    }
    wxString pin = ScramblePIN(slots[row].cachedPIN);
    CK_RV rv = cryptoki->LogIn(CKU_USER, sessions[row], pin);
    if (rv == CKR_USER_ALREADY_LOGGED_IN || rv == CKR_USER_ANOTHER_ALREADY_LOGGED_IN) {
        CK_RV loggedOut = cryptoki->LogOut(sessions[row]);
        if (loggedOut == CKR_DEVICE_ERROR)
            loggedOut = OpenSessionForRow(row);
        rv = loggedOut == CKR_OK ? cryptoki->LogIn(CKU_USER, sessions[row], pin) : loggedOut;
    }
    WipeText(pin);
    // Any failure goes back to the caller: an operation that ends with the
    // user silently logged out must not be reported as a plain success.
    return rv;
}

CK_RV TovrikFrm::OpenSessionForRow(int row)
{
    const CK_SLOT_ID slotId = slots[row].slotId;
    CK_RV rv = cryptoki->OpenSession(slotId, &sessions[row]);
    if (rv != CKR_DEVICE_ERROR)
        return rv;
    rv = cryptoki->CloseAllSessions(slotId);
    if (rv != CKR_OK)
        return rv;
    return cryptoki->OpenSession(slotId, &sessions[row]);
}
