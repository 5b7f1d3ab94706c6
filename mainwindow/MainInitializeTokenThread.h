#ifndef TOVRIK_MAINWINDOW_MAININITIALIZETOKENTHREAD_H
#define TOVRIK_MAINWINDOW_MAININITIALIZETOKENTHREAD_H

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <memory>

#include "tvl_pkcs11.h"

class InitializeWorkerLink;
class TovrikCryptoki;

// Everything one token initialization needs, read on the user-interface
// thread before the worker starts: the worker never touches the settings
// store or the window's records, which the user-interface thread may change
// meanwhile.
struct InitializeTokenJob {
    int row = -1;
    CK_SLOT_ID slotId = 0;
    bool reinitialize = false;
    bool is32KModel = false;
    bool clearCard = true;
    wxString label;
    wxString userPIN;
    wxString soPIN;
    CK_ULONG userPinErrorLimit = 0;
    CK_ULONG userPinMaxLen = 0;
    CK_ULONG userPinMinLen = 0;
    CK_ULONG soPinErrorLimit = 0;
    CK_ULONG soPinMaxLen = 0;
    CK_ULONG soPinMinLen = 0;
    CK_ULONG maxRsaKeyPairs = 0;

    ~InitializeTokenJob();
};

// The library calls of one initialization: the vendor initialization call,
// repeated after closing the slot's sessions while the library reports one
// left open (a bounded number of times). Returns the empty text on success,
// else the failure sentence for the status bar. Runs on any thread; the
// caller keeps every other library user out meanwhile.
wxString InitializeTokenOnLibrary(TovrikCryptoki& cryptoki, const InitializeTokenJob& job);

// Sent to the window when the worker is done: GetInt() is the row,
// GetExtraLong() 1 for a re-initialization, GetString() the failure sentence
// (empty on success).
wxDECLARE_EVENT(EVT_TOKEN_INITIALIZATION_DONE, wxThreadEvent);

// The worker that initializes a token off the user-interface thread, so the
// window keeps painting during the slow call. Detached: it deletes itself.
class MainInitializeTokenThread : public wxThread {
public:
    // The outcome goes to the window through link, which the worker marks
    // finished as its very last step, after the outcome has been posted.
    MainInitializeTokenThread(std::shared_ptr<InitializeWorkerLink> link,
                              TovrikCryptoki& cryptoki, const InitializeTokenJob& job);

protected:
    ExitCode Entry() override;

private:
    std::shared_ptr<InitializeWorkerLink> link;
    TovrikCryptoki& cryptoki;
    InitializeTokenJob job;
};

#endif
