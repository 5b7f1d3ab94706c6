// Changing the User PIN and the SO PIN, unblocking a locked User PIN with the
// SO PIN, and renaming the token of the selected slot. Each operation asks in
// a dialog while polling runs, holds the polling worker out of the library
// only around its token calls, and ends with one text in the status bar.
#include <wx/intl.h>

#include "ErrorTexts.h"
#include "SecretText.h"
#include "TokenAdminRules.h"
#include "TokenFlowPrompts.h"
#include "TokenFlowRules.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"

// The texts of one operation, English, looked up when used.
struct AdminTexts {
    const char* preparing;
    const char* progress;
    const char* failed;  // prefix of every failure
    const char* success;
    const char* cancelled;

    wxString Preparing() const { return wxGetTranslation(preparing); }
    wxString Progress() const { return wxGetTranslation(progress); }
    wxString Failed() const { return wxGetTranslation(failed); }
    wxString Success() const { return wxGetTranslation(success); }
    // Joined with an empty text, so the sentence ends in one blank.
    wxString Cancelled() const { return JoinMessages(wxGetTranslation(cancelled), ""); }
};

// This operation's hold on the polling gate. The failure road resumes only
// a pause the operation holds, whatever became of the worker; a pause still
// held when the operation leaves by any other road is released too.
class AdminPause {
public:
    explicit AdminPause(TovrikFrm& frame) : frame(frame) {}
    ~AdminPause() { Resume(); }
    AdminPause(const AdminPause&) = delete;
    AdminPause& operator=(const AdminPause&) = delete;

    void Pause()
    {
        if (!held) {
            frame.PausePolling();
            held = true;
        }
    }
    void Resume()
    {
        if (held) {
            held = false;
            frame.ResumePolling();
        }
    }
    bool Held() const { return held; }

private:
    TovrikFrm& frame;
    bool held = false;
};

namespace {

const AdminTexts kChangeUserPINTexts{
    wxTRANSLATE("Preparing to change User PIN . . ."),
    wxTRANSLATE("Changing User PIN . . ."),
    wxTRANSLATE("Failed to change User PIN."),
    wxTRANSLATE("User PIN has been changed successfully."),
    wxTRANSLATE("User PIN has not been changed because the operation was cancelled."),
};
const AdminTexts kChangeSOPINTexts{
    wxTRANSLATE("Preparing to change SO PIN . . ."),
    wxTRANSLATE("Changing SO PIN . . ."),
    wxTRANSLATE("Failed to change SO PIN."),
    wxTRANSLATE("SO PIN has been changed successfully."),
    wxTRANSLATE("SO PIN has not been changed because the operation was cancelled."),
};
const AdminTexts kUnlockUserPINTexts{
    wxTRANSLATE("Preparing to unlock User PIN . . ."),
    wxTRANSLATE("Unlocking User PIN . . ."),
    wxTRANSLATE("Failed to unlock the User PIN."),
    wxTRANSLATE("User PIN has been unlocked successfully."),
    wxTRANSLATE("User PIN has not been unlocked because the operation was cancelled."),
};
const AdminTexts kRenameTokenTexts{
    wxTRANSLATE("Preparing to rename token . . ."),
    wxTRANSLATE("Renaming token . . ."),
    wxTRANSLATE("Failed to rename token."),
    wxTRANSLATE("Token has been renamed successfully."),
    wxTRANSLATE("Token has not been renamed because the operation was cancelled."),
};

// Two typed PINs, wiped when the operation is done with them.
struct TypedPINs {
    wxString first;
    wxString second;
    ~TypedPINs() { Wipe(); }
    void Wipe()
    {
        WipeText(first);
        WipeText(second);
    }
};

}  // namespace

void TovrikFrm::ConnectTokenAdminFlows()
{
    struct Flow {
        ActionKey key;
        void (TovrikFrm::*handler)(wxCommandEvent&);
    };
    static const Flow kFlows[] = {
        {ActionKey::ChangePIN, &TovrikFrm::OnChangeUserPIN},
        {ActionKey::ChangeSOPIN, &TovrikFrm::OnChangeSOPIN},
        {ActionKey::UnlockPIN, &TovrikFrm::OnUnlockUserPIN},
        {ActionKey::RenameToken, &TovrikFrm::OnRenameToken},
    };
    for (const Flow& flow : kFlows)
        SetActionHandler(flow.key, [this, handler = flow.handler] {
            wxCommandEvent click(wxEVT_BUTTON);
            (this->*handler)(click);
        });
}

void TovrikFrm::OnChangeUserPIN(wxCommandEvent& event)
{
    RunAdminOperation(event, kChangeUserPINTexts, &TovrikFrm::ChangeUserPIN);
}

void TovrikFrm::OnChangeSOPIN(wxCommandEvent& event)
{
    RunAdminOperation(event, kChangeSOPINTexts, &TovrikFrm::ChangeSOPIN);
}

void TovrikFrm::OnUnlockUserPIN(wxCommandEvent& event)
{
    RunAdminOperation(event, kUnlockUserPINTexts, &TovrikFrm::UnlockUserPIN);
}

void TovrikFrm::OnRenameToken(wxCommandEvent& event)
{
    RunAdminOperation(event, kRenameTokenTexts, &TovrikFrm::RenameToken);
}

void TovrikFrm::RunAdminOperation(wxCommandEvent& event, const AdminTexts& texts,
                                  void (TovrikFrm::*steps)(int, const AdminTexts&, AdminPause&))
{
    // A busy window only marks the click as passed on; the operation runs.
    if (isBusy)
        event.Skip();
    const int row = GetSelectedSlotIndex();
    // No selected slot, or a token being initialized: nothing to work on.
    if (row < 0 || row >= kMaxSlotRows || initializingToken)
        return;

    ShowStatus(texts.Preparing());
    UpdateControls(false, slots[row]);
    AdminPause pause(*this);
    try {
        (this->*steps)(row, texts, pause);
        pause.Resume();
        UpdateControlsForShownRow();
        ShowStatus(texts.Success());
    } catch (const FlowFailure& failure) {
        if (pause.Held())
            pause.Resume();
        UpdateControlsForShownRow();
        ShowStatus(failure.message);
    }
}

void TovrikFrm::OpenSessionIfNone(int row, const wxString& failedPrefix)
{
    if (sessions[row] != 0)
        return;
    const CK_RV rv = OpenSessionForRow(row);
    if (rv != CKR_OK)
        throw FlowFailure{GetCryptokiErrorText(rv, failedPrefix)};
}

void TovrikFrm::ChangeTypedPIN(int row, CK_USER_TYPE userType, int minLength, int maxLength,
                               bool& openMark, const AdminTexts& texts, AdminPause& pause,
                               wxString& newPIN)
{
    const int dialogType = userType == CKU_SO ? 0 : 1;
    const wxString label = tokenInfo.label;
    TypedPINs pins;  // first: the current PIN, second: the new one
    if (!AskPINChange(label, dialogType, minLength, maxLength, wxEmptyString, openMark,
                      pins.first, pins.second))
        throw FlowFailure{texts.Cancelled()};
    pause.Pause();
    ShowStatus(texts.Progress());
    OpenSessionIfNone(row, texts.Failed());

    // Logging in with the typed current PIN is how it is verified; a user
    // already logged in is logged out for it.
    LogInWithTypedPIN(row, userType, pins.first, texts.Failed(), texts.Cancelled(),
                      [&](CK_RV rv) {
                          ShowStatus(texts.Failed());
                          pause.Resume();
                          pins.Wipe();
                          if (!AskPINChange(label, dialogType, minLength, maxLength,
                                            GetPINErrorText(rv, userType == CKU_SO), openMark,
                                            pins.first, pins.second))
                              return false;
                          pause.Pause();
                          ShowStatus(texts.Progress());
                          return true;
                      });

    const CK_RV rv = cryptoki->SetPIN(sessions[row], pins.first, pins.second);
    if (rv != CKR_OK)
        throw FlowFailure{GetCryptokiErrorText(rv, texts.Failed())};
    newPIN = pins.second;
}

void TovrikFrm::ChangeUserPIN(int row, const AdminTexts& texts, AdminPause& pause)
{
    wxString newPIN;
    ChangeTypedPIN(row, CKU_USER, static_cast<int>(tokenInfo.minPinLen),
                   static_cast<int>(tokenInfo.maxPinLen), isChangeUserPINDlgOpen, texts, pause,
                   newPIN);
    // Later silent re-logins use the new PIN; the login state is unchanged.
    slots[row].cachedPIN = ScramblePIN(newPIN);
    WipeText(newPIN);
}

void TovrikFrm::ReadSOPINRange(int row, const AdminTexts& texts, CK_TOKEN_INFO& range)
{
    OpenSessionIfNone(row, texts.Failed());
    const wxString rangeFailed = _("Failed to get SO PIN length range.");
    for (int retries = 0;; ++retries) {
        const CK_RV rv = cryptoki->GetSOPINLengthRange(slots[row].slotId, &range);
        if (rv == CKR_OK)
            return;
        // A device error may pass with a new session; anything else, or a
        // device error that stays, ends the operation.
        if (rv != CKR_DEVICE_ERROR || retries >= kMaxSOPINRangeRetries)
            throw FlowFailure{GetCryptokiErrorText(rv, rangeFailed)};
        // The session given up is closed once its successor is open, so the
        // user's login lives on in the new one and repeated failures do not
        // pile up sessions until the token refuses more.
        const CK_SESSION_HANDLE stale = sessions[row];
        const CK_RV opened = OpenSessionForRow(row);
        if (opened != CKR_OK)
            throw FlowFailure{GetCryptokiErrorText(opened, rangeFailed)};
        if (stale != 0 && stale != sessions[row])
            cryptoki->CloseSession(stale);
    }
}

void TovrikFrm::ChangeSOPIN(int row, const AdminTexts& texts, AdminPause& pause)
{
    pause.Pause();
    CK_TOKEN_INFO range{};
    ReadSOPINRange(row, texts, range);
    pause.Resume();

    wxString newPIN;
    ChangeTypedPIN(row, CKU_SO, static_cast<int>(range.ulMinPinLen),
                   static_cast<int>(range.ulMaxPinLen), isChangeSOPINDlgOpen, texts, pause,
                   newPIN);
    WipeText(newPIN);
    // A logged-in user gets the user's login back; otherwise the SO stays
    // logged in on the window's session until it is rebuilt or closed.
    if (slots[row].loggedIn) {
        const CK_RV relogged = ReLogin(row);
        if (relogged != CKR_OK)
            throw FlowFailure{LoginFailureText(relogged, false, texts.Failed())};
    }
    ShowTokenInformation(row);
}

void TovrikFrm::UnlockUserPIN(int row, const AdminTexts& texts, AdminPause& pause)
{
    const int minLength = static_cast<int>(tokenInfo.minPinLen);
    const int maxLength = static_cast<int>(tokenInfo.maxPinLen);
    const int soLimit = UnlockSOPINLimit(tokenInfo.model);
    const wxString label = tokenInfo.label;
    TypedPINs pins;  // first: the SO PIN, second: the new User PIN
    if (!AskUnlockPIN(label, minLength, maxLength, soLimit, wxEmptyString, isUnlockPINDlgOpen,
                      pins.first, pins.second))
        throw FlowFailure{texts.Cancelled()};
    pause.Pause();
    ShowStatus(texts.Progress());
    OpenSessionIfNone(row, texts.Failed());

    // No login: the token checks the SO PIN itself, and the session's
    // login state stays as it is.
    for (;;) {
        const CK_RV rv = cryptoki->UnblockUserPIN(sessions[row], pins.first, pins.second);
        if (rv == CKR_OK)
            break;
        if (rv == CKR_PIN_LOCKED)
            throw FlowFailure{GetPINErrorText(rv, true, texts.Failed())};
        if (!IsWrongPINResult(rv))
            throw FlowFailure{GetCryptokiErrorText(rv, texts.Failed())};
        // Every wrong answer is told in the SO PIN's words, a new User PIN
        // of the wrong length included.
        ShowStatus(texts.Failed());
        pause.Resume();
        pins.Wipe();
        if (!AskUnlockPIN(label, minLength, maxLength, soLimit, GetPINErrorText(rv, true),
                          isUnlockPINDlgOpen, pins.first, pins.second))
            throw FlowFailure{texts.Cancelled()};
        pause.Pause();
        ShowStatus(texts.Progress());
    }
    ShowTokenInformation(row);
}

void TovrikFrm::RenameToken(int row, const AdminTexts& texts, AdminPause& pause)
{
    wxString label;
    if (!AskNewTokenLabel(tokenInfo.label, isRenameTokenDlgOpen, label))
        throw FlowFailure{texts.Cancelled()};
    pause.Pause();
    ShowStatus(texts.Progress());

    // The token takes a new label only from a logged-in user; a silent
    // re-login that fails is what the user is told about.
    const CK_RV relogged = ReLogin(row);
    if (relogged != CKR_OK)
        throw FlowFailure{LoginFailureText(relogged, false, texts.Failed())};
    const CK_RV rv = cryptoki->ChangeTokenName(sessions[row], label);
    if (rv != CKR_OK)
        throw FlowFailure{GetCryptokiErrorText(rv, texts.Failed())};
    ShowTokenInformation(row);
}
