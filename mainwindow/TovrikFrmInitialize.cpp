// Initializing and re-initializing the selected token. The dialogs and the
// SO PIN check run here on the user-interface thread; the slow library call
// runs on MainInitializeTokenThread, whose outcome comes back as an event.
#include <wx/intl.h>

#include <chrono>

#include "ErrorTexts.h"
#include "InitializeTokenDlg.h"
#include "InitializeWorkerLink.h"
#include "LogInDlg.h"
#include "MainInitializeTokenThread.h"
#include "SecretText.h"
#include "TokenFlowPrompts.h"
#include "TokenFlowRules.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

void TovrikFrm::ConnectTokenFlows()
{
    SetActionHandler(ActionKey::LogIn, [this] {
        wxCommandEvent click(wxEVT_BUTTON);
        OnLogIn(click);
    });
    SetActionHandler(ActionKey::InitializeToken, [this] {
        wxCommandEvent click(wxEVT_BUTTON);
        OnInitializeToken(click);
    });
    Bind(EVT_TOKEN_INITIALIZATION_DONE, &TovrikFrm::OnTokenInitializationDone, this);
}

void TovrikFrm::OnInitializeToken(wxCommandEvent&)
{
    const int row = GetSelectedSlotIndex();
    if (row < 0 || row >= kMaxSlotRows || isBusy || initializingToken)
        return;
    // The initialized flag alone decides: a token that another application
    // initialized is re-initialized, which needs its SO PIN.
    if (tokenInfo.initialized)
        ReinitializeToken(row);
    else
        InitializeToken(row);
}

bool TovrikFrm::AskInitialization(const wxString& title, int row, bool& openMark,
                                  wxString& userPIN, wxString& soPIN, bool& clearCard)
{
    auto* dialog = new InitializeTokenDlg(nullptr, title, slots[row].description, settings);
    openMark = true;
    dialog->SetErrorMessage(wxEmptyString);
    const bool accepted = dialog->ShowModal() == wxID_OK;
    if (accepted) {
        userPIN = dialog->userPIN;
        soPIN = dialog->soPIN;
        clearCard = dialog->clearCard;
    }
    dialog->Destroy();
    openMark = false;
    return accepted;
}

void TovrikFrm::InitializeToken(int row)
{
    ShowStatus(_("Preparing to initialize token . . ."));
    UpdateControls(false, slots[row]);

    bool paused = false;
    wxString userPIN, soPIN;
    bool clearCard = true;
    try {
        if (!AskInitialization(_("Initialize Token"), row, isInitializeDlgOpen, userPIN, soPIN,
                               clearCard))
            throw FlowFailure{JoinMessages(
                _("Token has not been initialized because the operation was cancelled."), "")};
        HandOverToInitializeWorker(row, /*reinitialize=*/false, userPIN, soPIN, clearCard, paused);
    } catch (const FlowFailure& failure) {
        if (paused)
            ResumePolling();
        UpdateControlsForShownRow();
        ShowStatus(failure.message);
    }
    WipeText(userPIN);
    WipeText(soPIN);
}

void TovrikFrm::ReinitializeToken(int row)
{
    ShowStatus(_("Preparing to re-initialize token . . ."));
    UpdateControls(false, slots[row]);

    bool paused = false;
    wxString userPIN, soPIN;
    bool clearCard = true;
    try {
        CheckSOPIN(row, paused);
        const wxString title = wxString::Format(_("Re-initialize \"%s\""), tokenInfo.label);
        if (!AskInitialization(title, row, isReinitializeDlgOpen, userPIN, soPIN, clearCard))
            throw FlowFailure{JoinMessages(
                _("Token has not been re-initialized because the operation was cancelled."), "")};
        HandOverToInitializeWorker(row, /*reinitialize=*/true, userPIN, soPIN, clearCard, paused);
    } catch (const FlowFailure& failure) {
        if (paused)
            ResumePolling();
        UpdateControlsForShownRow();
        ShowStatus(failure.message);
    }
    WipeText(userPIN);
    WipeText(soPIN);
}

void TovrikFrm::CheckSOPIN(int row, bool& paused)
{
    const wxString failedPrefix = _("Failed to re-initialize token.");
    const wxString cancelled = JoinMessages(
        _("Token has not been re-initialized because the operation was cancelled."), "");
    // The SO prompt takes the User PIN's limit, as the login prompt does.
    const unsigned long limit = LoginPromptLimit(tokenInfo.maxPinLen);
    const wxString title = wxString::Format(_("Re-initialize \"%s\""), tokenInfo.label);
    const wxString message = _("Re-initializing this token will permanently remove all the "
                               "information currently saved in the token.");
    const wxString extraLine = _("If you would like continue, please enter the SO PIN for the token.");

    wxString soPIN;
    struct Wipe {
        wxString& text;
        ~Wipe() { WipeText(text); }
    } wipeSOPIN{soPIN};

    if (!AskSecret(LogInDlg::SOPIN, title, message, limit, extraLine, wxEmptyString,
                   isSOLoginDlgOpen, soPIN))
        throw FlowFailure{cancelled};
    PausePolling();
    paused = true;

    if (sessions[row] == 0) {
        const CK_RV rv = cryptoki->OpenSession(slots[row].slotId, &sessions[row]);
        if (rv != CKR_OK)
            throw FlowFailure{GetCryptokiErrorText(rv, failedPrefix)};
    }

    int automaticRepeats = 0;
    for (;;) {
        const CK_RV rv = cryptoki->LogIn(CKU_SO, sessions[row], soPIN);
        if (rv == CKR_OK)
            break;
        if (IsWrongPINResult(rv)) {
            ShowStatus(failedPrefix);
            ResumePolling();
            paused = false;
            WipeText(soPIN);
            if (!AskSecret(LogInDlg::SOPIN, title, message, limit, extraLine,
                           GetPINErrorText(rv, true), isSOLoginDlgOpen, soPIN))
                throw FlowFailure{cancelled};
            ShowStatus(_("Re-initializing token . . . Please do not remove card/token."));
            PausePolling();
            paused = true;
            continue;
        }
        if (rv == CKR_PIN_LOCKED)
            throw FlowFailure{GetPINErrorText(rv, true, failedPrefix)};
        if (!IsRecoverableLoginResult(rv) || ++automaticRepeats > kMaxAutomaticLoginRepeats)
            throw FlowFailure{GetCryptokiErrorText(rv, failedPrefix)};
        const CK_RV recovered = rv == CKR_SESSION_HANDLE_INVALID
                                    ? cryptoki->OpenSession(slots[row].slotId, &sessions[row])
                                    : cryptoki->LogOut(sessions[row]);
        if (recovered != CKR_OK)
            throw FlowFailure{GetCryptokiErrorText(recovered, failedPrefix)};
    }

    CK_RV rv = cryptoki->LogOut(sessions[row]);
    if (rv != CKR_OK)
        throw FlowFailure{GetCryptokiErrorText(rv, failedPrefix)};
    rv = cryptoki->CloseAllSessions(slots[row].slotId);
    if (rv != CKR_OK)
        throw FlowFailure{GetCryptokiErrorText(rv, failedPrefix)};
    sessions[row] = 0;
    ResumePolling();
    paused = false;
}

// The ending both flows share once the user has confirmed: the poller is
// held off, the token's sessions closed and the library call handed to the
// worker. Polling stays paused until the worker's outcome has been handled,
// so on success the caller's paused mark is cleared without resuming.
void TovrikFrm::HandOverToInitializeWorker(int row, bool reinitialize, const wxString& userPIN,
                                           const wxString& soPIN, bool clearCard, bool& paused)
{
    const wxString failedPrefix =
        reinitialize ? _("Failed to re-initialize token.") : _("Failed to initialize token.");
    PausePolling();
    paused = true;
    ShowStatus(reinitialize ? _("Re-initializing token . . . Please do not remove card/token.")
                            : _("Initializing token . . . Please do not remove card/token."));
    if (sessions[row] != 0) {
        // Re-initialization alone ends a login still open on the token
        // before its sessions go, and marks the slot logged out below.
        if (reinitialize && slots[row].loggedIn)
            cryptoki->LogOut(sessions[row]);
        const CK_RV rv = cryptoki->CloseAllSessions(slots[row].slotId);
        if (rv != CKR_OK)
            throw FlowFailure{GetCryptokiErrorText(rv, failedPrefix)};
        sessions[row] = 0;
    }
    if (reinitialize)
        slots[row].loggedIn = false;
    StartInitializeWorker(row, userPIN, soPIN, clearCard, reinitialize);
    paused = false;
}

void TovrikFrm::StartInitializeWorker(int row, const wxString& userPIN, const wxString& soPIN,
                                      bool clearCard, bool reinitialize)
{
    // Read here, on the user-interface thread: the Settings dialog may
    // change the store while the worker runs.
    InitializeTokenJob job;
    job.row = row;
    job.slotId = slots[row].slotId;
    job.reinitialize = reinitialize;
    job.is32KModel = Is32KModel(tokenInfo.model);
    job.clearCard = clearCard;
    job.label = InitializationLabel(settings->GetTokenLabel(),
                                    settings->GetIsAppendSerialNumberToLabel(),
                                    tokenInfo.serialNumber);
    job.userPIN = userPIN;
    job.soPIN = soPIN;
    auto number = [](int value) { return static_cast<CK_ULONG>(value < 0 ? 0 : value); };
    job.userPinErrorLimit = number(settings->GetUserPINErrorLimit());
    job.userPinMaxLen = number(settings->GetUserPINMaxLength());
    job.userPinMinLen = number(settings->GetUserPINMinLength());
    job.soPinErrorLimit = number(settings->GetSOPINErrorLimit());
    job.soPinMaxLen = number(settings->GetSOPINMaxLength());
    job.soPinMinLen = number(settings->GetSOPINMinLength());
    job.maxRsaKeyPairs = number(settings->GetMaxRSAKeyPairs());

    const wxString prefix =
        reinitialize ? _("Failed to re-initialize token.") : _("Failed to initialize token.");
    auto link = std::make_shared<InitializeWorkerLink>(this);
    auto* worker = new MainInitializeTokenThread(link, *cryptoki, job);
    const wxThreadError created = worker->Create();
    if (created != wxTHREAD_NO_ERROR) {
        // A thread that never started never deletes itself.
        delete worker;
        throw FlowFailure{GetThreadErrorText(created, prefix)};
    }
    initializingToken = true;
    initializeLink = link;
    const wxThreadError ran = worker->Run();
    if (ran != wxTHREAD_NO_ERROR) {
        initializingToken = false;
        initializeLink.reset();
        delete worker;
        throw FlowFailure{GetThreadErrorText(ran, prefix)};
    }
}

void TovrikFrm::OnTokenInitializationDone(wxThreadEvent& event)
{
    const int row = event.GetInt();
    const bool reinitialize = event.GetExtraLong() != 0;
    const wxString failure = event.GetString();
    initializingToken = false;
    initializeLink.reset();
    if (failure.empty()) {
        ShowTokenInformation(row);
        ResumePolling();
        UpdateControls(true, slots[row]);
        ShowStatus(reinitialize ? _("Token has been re-initialized successfully.")
                                : _("Token has been initialized successfully."));
    } else {
        ResumePolling();
        UpdateControls(true, slots[row]);
        ShowStatus(failure);
    }
}

bool TovrikFrm::RefuseWhileInitializing()
{
    if (!initializingToken)
        return false;
    ShowStatus(_("Token initialization is in progress. Please wait . . ."));
    return true;
}

void TovrikFrm::WaitForInitializeWorker()
{
    // A close that cannot be refused still lets the library call finish, so
    // the token is not left half-initialized. A worker still running after
    // the wait reports to nobody (the window detaches its link as it goes),
    // and the application finalizes the library only once it has ended.
    if (initializeLink != nullptr && !initializeLink->WaitUntilFinished(closeWaitLimit))
        initializeWaitRanOut = true;
}
