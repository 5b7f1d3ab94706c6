#ifndef TOVRIK_MAINWINDOW_MAINPOLLINGTHREAD_H
#define TOVRIK_MAINWINDOW_MAINPOLLINGTHREAD_H

#include <wx/thread.h>

#include "PollingControl.h"
#include "tvl_pkcs11.h"

class TovrikCryptoki;

// What one poll found. The worker only detects; the window rebuilds.
struct PollResult {
    enum class Kind {
        Unchanged,    // both counts as last seen (or the poll was stopped)
        NoReader,     // no slot at all, and the window still shows some
        Changed,      // a count differs: the slot list must be rebuilt
        CountFailed,  // a count could not be read
    };
    Kind kind = Kind::Unchanged;
    CK_ULONG slots = 0;
    CK_ULONG tokens = 0;
    CK_RV rv = CKR_OK;
    bool tokenCountFailed = false;  // which count failed, for the message
    int libraryCalls = 0;
};

// Where the worker reports. Implemented by the main window.
class PollSink {
public:
    virtual ~PollSink() = default;
    virtual int KnownSlotCount() const = 0;
    virtual int KnownTokenSlotCount() const = 0;
    // Called on the worker thread; the sink hands the result to its UI thread.
    virtual void DeliverPollResult(const PollResult& result) = 0;
};

// One poll: counts the slots and the slots with a token, each call inside
// the polling gate, and compares them with the counts the window knows at
// that moment (a rebuild may have stored new ones while the poll waited).
PollResult PollOnce(TovrikCryptoki& cryptoki, PollingControl& gate, const PollSink& sink);

// The polling worker: polls, then sleeps one interval, until the gate is
// shut down. Joinable, so the window can wait for it to end.
class MainPollingThread : public wxThread {
public:
    MainPollingThread(TovrikCryptoki& cryptoki, PollingControl& gate, PollSink& sink);

protected:
    ExitCode Entry() override;

private:
    TovrikCryptoki& cryptoki;
    PollingControl& gate;
    PollSink& sink;
};

#endif
