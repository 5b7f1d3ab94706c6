/*
 * Initializes a token on a detached worker thread and reports the outcome to the window as an
 * event. Entry() runs the library calls on the thread's own copy of the job, posts the failure
 * sentence through the link, and then marks the link finished. That order matters, because whoever
 * waits for the link may go on as soon as it is finished.
 */
#include "MainInitializeTokenThread.h"

#include <wx/intl.h>

#include "ErrorTexts.h"
#include "InitializeWorkerLink.h"
#include "SecretText.h"
#include "TokenFlowRules.h"
#include "TovrikCryptoki.h"

wxDEFINE_EVENT(EVT_TOKEN_INITIALIZATION_DONE, wxThreadEvent);

InitializeTokenJob::~InitializeTokenJob()
{
    // Each copy of the job wipes its own PIN texts, including the copy inside the thread object.
    WipeText(userPIN);
    WipeText(soPIN);
}

wxString InitializeTokenOnLibrary(TovrikCryptoki& cryptoki, const InitializeTokenJob& job)
{
    const wxString prefix =
        job.reinitialize ? _("Failed to re-initialize token.") : _("Failed to initialize token.");

    // The texts are converted and checked by the wrapper, as for every other
    // call; here only the numbers are set.
    CK_TVL_INIT_TOKEN_PARAMS params{};
    params.ulUserPinErrorLimit = job.userPinErrorLimit;
    params.ulUserPinMaxLen = job.userPinMaxLen;
    params.ulUserPinMinLen = job.userPinMinLen;
    params.ulSoPinErrorLimit = job.soPinErrorLimit;
    params.ulSoPinMaxLen = job.soPinMaxLen;
    params.ulSoPinMinLen = job.soPinMinLen;
    params.ulMaxRsaKeyPairs = job.maxRsaKeyPairs;
    params.bClearCard = job.clearCard ? 1 : 0;

    const CK_BYTE nsh1 = Nsh1Flag(job.is32KModel);
    CK_RV rv = CKR_OK;
    // Only CKR_SESSION_EXISTS leads to another attempt; success or a different error leaves the
    // loop at once. The last attempt also leaves before closing sessions, since no further call
    // would profit from it.
    for (int attempt = 1; attempt <= kMaxInitializeAttempts; ++attempt) {
        rv = cryptoki.InitializeToken(nsh1, job.slotId, job.label, job.userPIN, job.soPIN, params);
        if (rv != CKR_SESSION_EXISTS || attempt == kMaxInitializeAttempts)
            break;
        // A session the window forgot (a rebuild drops handles without
        // closing them) keeps the token from being initialized.
        const CK_RV closed = cryptoki.CloseAllSessions(job.slotId);
        // A failed close ends the work, and its own code is reported instead of
        // CKR_SESSION_EXISTS.
        if (closed != CKR_OK)
            return GetCryptokiErrorText(closed, prefix);
    }
    return rv == CKR_OK ? wxString() : GetCryptokiErrorText(rv, prefix);
}

// The job is copied, so the caller's may go once the thread is constructed; the cryptoki reference
// must outlive the worker's use of it.
MainInitializeTokenThread::MainInitializeTokenThread(std::shared_ptr<InitializeWorkerLink> link,
                                                     TovrikCryptoki& cryptoki,
                                                     const InitializeTokenJob& job)
    : wxThread(wxTHREAD_DETACHED), link(std::move(link)), cryptoki(cryptoki), job(job)
{
}

wxThread::ExitCode MainInitializeTokenThread::Entry()
{
    const wxString failure = InitializeTokenOnLibrary(cryptoki, job);
    auto* done = new wxThreadEvent(EVT_TOKEN_INITIALIZATION_DONE);
    done->SetInt(job.row);
    done->SetExtraLong(job.reinitialize ? 1 : 0);
    done->SetString(failure);
    // Post() takes over the event, queueing or deleting it, so it must not be touched afterwards.
    link->Post(done);
    link->Finished();
    return nullptr;
}
