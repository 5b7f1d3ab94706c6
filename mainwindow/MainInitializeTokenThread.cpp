#include "MainInitializeTokenThread.h"

#include <wx/intl.h>

#include <cstring>

#include "ErrorTexts.h"
#include "SecretText.h"
#include "TextConversion.h"
#include "TokenFlowRules.h"
#include "TovrikCryptoki.h"

wxDEFINE_EVENT(EVT_TOKEN_INITIALIZATION_DONE, wxThreadEvent);

namespace {

// A buffer that forgets its secret when it goes out of scope.
template <size_t N>
struct WipedBuffer {
    unsigned char bytes[N] = {};
    ~WipedBuffer()
    {
        // Through a volatile pointer, so the compiler cannot drop the
        // stores to a buffer that is about to die.
        volatile unsigned char* p = bytes;
        for (size_t i = 0; i < N; ++i)
            p[i] = 0;
    }
};

}  // namespace

InitializeTokenJob::~InitializeTokenJob()
{
    WipeText(userPIN);
    WipeText(soPIN);
}

wxString InitializeTokenOnLibrary(TovrikCryptoki& cryptoki, const InitializeTokenJob& job)
{
    const wxString prefix =
        job.reinitialize ? _("Failed to re-initialize token.") : _("Failed to initialize token.");

    WipedBuffer<TVL_LABEL_BUFFER_SIZE> label;
    WipedBuffer<TVL_PIN_BUFFER_SIZE> userPIN;
    WipedBuffer<TVL_PIN_BUFFER_SIZE> soPIN;
    TextToLatin1Buffer(job.label, label.bytes, sizeof label.bytes, TextEnd::Terminated);
    TextToLatin1Buffer(job.userPIN, userPIN.bytes, sizeof userPIN.bytes);
    TextToLatin1Buffer(job.soPIN, soPIN.bytes, sizeof soPIN.bytes);

    CK_TVL_INIT_TOKEN_PARAMS params{};
    params.pLabel = label.bytes;
    params.pUserPin = userPIN.bytes;
    params.ulUserPinLen = job.userPIN.length();
    params.ulUserPinErrorLimit = job.userPinErrorLimit;
    params.ulUserPinMaxLen = job.userPinMaxLen;
    params.ulUserPinMinLen = job.userPinMinLen;
    params.pSoPin = soPIN.bytes;
    params.ulSoPinLen = job.soPIN.length();
    params.ulSoPinErrorLimit = job.soPinErrorLimit;
    params.ulSoPinMaxLen = job.soPinMaxLen;
    params.ulSoPinMinLen = job.soPinMinLen;
    params.ulMaxRsaKeyPairs = job.maxRsaKeyPairs;
    params.bClearCard = job.clearCard ? 1 : 0;

    const CK_BYTE nsh1 = Nsh1Flag(job.is32KModel);
    CK_RV rv = CKR_OK;
    for (int attempt = 1; attempt <= kMaxInitializeAttempts; ++attempt) {
        rv = cryptoki.InitializeToken(nsh1, job.slotId, params);
        if (rv != CKR_SESSION_EXISTS || attempt == kMaxInitializeAttempts)
            break;
        // A session the window forgot (a rebuild drops handles without
        // closing them) keeps the token from being initialized.
        const CK_RV closed = cryptoki.CloseAllSessions(job.slotId);
        if (closed != CKR_OK)
            return GetCryptokiErrorText(closed, prefix);
    }
    return rv == CKR_OK ? wxString() : GetCryptokiErrorText(rv, prefix);
}

MainInitializeTokenThread::MainInitializeTokenThread(wxEvtHandler* window,
                                                     TovrikCryptoki& cryptoki,
                                                     const InitializeTokenJob& job,
                                                     std::atomic<bool>& active)
    : wxThread(wxTHREAD_DETACHED), window(window), cryptoki(cryptoki), job(job), active(active)
{
}

wxThread::ExitCode MainInitializeTokenThread::Entry()
{
    const wxString failure = InitializeTokenOnLibrary(cryptoki, job);
    auto* done = new wxThreadEvent(EVT_TOKEN_INITIALIZATION_DONE);
    done->SetInt(job.row);
    done->SetExtraLong(job.reinitialize ? 1 : 0);
    done->SetString(failure);
    wxQueueEvent(window, done);
    active = false;
    return nullptr;
}
