// The shape the object managers share: a modal dialog over the token in the
// selected slot, with its own read-write session, a message line, the
// disabled slot choice, the polling pause and busy mark of the main window,
// the refill of the main window's token information list, and one worker
// thread at a time for the operations that change the token.
//
// Workers never touch a window: every update goes through RunOnUi, which
// runs it on the user-interface thread and waits for it. The dialog stays
// alive while a worker runs: a close request (close box, or the polling
// worker closing the manager by caption) is held until the worker has ended.
#ifndef TOVRIK_MANAGERS_MANAGERBASE_H
#define TOVRIK_MANAGERS_MANAGERBASE_H

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

#include "ManagerContext.h"
#include "TokenInfoRows.h"

class wxListCtrl;

// A failure on its way to the end of a handler or worker, its text formed.
struct ManagerFailure {
    wxString message;
};

// A column of a manager's list: its title (English, translated when shown)
// and its drawn width.
struct ListColumn {
    const char* title;
    int width;
};

// The managers' warning box: the warning, then "Do you still want to
// continue?". title and warning are English. True when the person goes on.
bool ConfirmWarning(wxWindow* parent, const char* title, const char* warning);

class ManagerBase : public wxDialog {
public:
    ~ManagerBase() override;

    CK_SESSION_HANDLE Session() const { return session; }
    const ManagerContext& Context() const { return context; }
    // True from the start of a worker until its end has been handled on the
    // user-interface thread.
    bool IsWorking() const { return workerRunning; }
    // The message line's sentence, without the breaks of its wrapping.
    wxString MessageText() const;

    // Runs action on the user-interface thread and waits for it; inline
    // when called there. An exception of action reaches the caller.
    void RunOnUi(const std::function<void()>& action);

    // Sets the message line (any thread). A long sentence wraps onto the
    // line's second row.
    void ShowMessage(const wxString& text);

    // How long RefreshTokenInfoList waits for the token to become ready.
    static void SetReadyWait(int tries, std::chrono::milliseconds step);

protected:
    // kind: the manager's title (English, translated here).
    ManagerBase(const ManagerContext& context, const char* title);

    // Controls every manager has. The manager's tree or list goes into
    // ItemsParent(); LayOut then arranges everything once.
    void BuildCommonControls();
    wxWindow* ItemsParent() const { return itemsBox; }
    // Top to bottom: the slot box, the items box with items (at least
    // itemsSize), the row of buttons (one width for all, wide enough for
    // every label), a divider and the two-row message line. Sizes follow
    // the texts at this platform's font; minClientWidth is the least width.
    void LayOut(wxWindow* items, const wxSize& itemsSize, const std::vector<wxButton*>& buttons,
                int minClientWidth);
    // The manager's list in ItemsParent(): report rows, one selected at a
    // time, ruled; the columns centred, at their least widths, and not to
    // be dragged.
    wxListCtrl* BuildList(const char* name, std::span<const ListColumn> columns);
    // Widens each column of which (indexes into columns) to its contents,
    // never below its least width.
    void FitColumns(wxListCtrl* list, std::span<const ListColumn> columns,
                    std::initializer_list<int> which);
    // The row highlighted in list at this moment, below rows; -1 when none.
    // Actions read the list itself, never a remembered row, so that a row
    // the person does not see selected is never acted on (user-interface
    // thread).
    static int SelectedListRow(const wxListCtrl* list, size_t rows);
    // No row of list selected or focused any more (any thread).
    void ClearListSelection(wxListCtrl* list);
    // The secret key manager's variant: pausing without a polling worker
    // only sets the busy mark.
    void SetPauseOnlyWhenPolling(bool only) { pauseOnlyWhenPolling = only; }

    void PausePolling();
    void ResumePolling();
    // Refills the main window's token information list from a fresh read.
    // The list is left as it was on a failure, whose result is returned.
    CK_RV RefreshTokenInfoList();
    // The same as a worker's step: its progress shown, a failure raised.
    void RefreshTokenInfoOrRaise();
    bool SelectedSlotHasNoCard() const;

    // Starts body on a detached worker. Returns the thread error; on an
    // error nothing runs and the busy mark stays clear. Should the body end
    // by an exception it did not turn into a message, the worker ends it as
    // a failure of the operation: pauses and busy mark released,
    // OnWorkerFault, the buttons on and failurePrefix in the message line.
    wxThreadError StartWorker(std::function<void()> body, const wxString& failurePrefix);
    // Starts a worker or raises the thread sentence with failurePrefix.
    void StartOrRaise(std::function<void()> body, const wxString& failurePrefix);
    // Runs a button handler's body with the buttons off, unless a worker
    // runs; a failure or refusal turns them on and shows its text.
    void RunHandler(const std::function<void()>& body);
    // The slot choice's handler in every manager: load reads the manager's
    // tree or list again, its result ignored. The choice is disabled, so no
    // person fires it; should anything else, the load runs with polling
    // paused, and never under a running worker, which owns the records.
    void ReloadWhenIdle(const std::function<void()>& load);

    // Titles (English) of the child dialogs that OnClose closes.
    virtual std::vector<const char*> ChildDialogTitles() const = 0;
    // The manager's own last step before the modal run ends.
    virtual void OnClosing() {}
    // What a worker that ended by an unforeseen exception must give back
    // besides the pauses, buttons and message line (worker thread).
    virtual void OnWorkerFault() {}
    virtual void EnableButtons(bool enable) = 0;

    ManagerContext context;
    CK_SESSION_HANDLE session = 0;
    wxStaticText* messageLine = nullptr;
    wxStaticBox* slotBox = nullptr;
    wxChoice* slotChoice = nullptr;
    wxStaticBox* itemsBox = nullptr;

private:
    // A column's least width: its drawn width at this platform's font, or
    // its title's width when that is more.
    int ColumnWidth(wxWindow* list, const ListColumn& column) const;
    void OnClose(wxCloseEvent& event);
    void WorkerEnded();
    void WorkerFaulted(const wxString& failurePrefix);
    void ReleasePauses();

    wxString messageText;
    std::atomic<bool> workerRunning{false};
    bool closeRequested = false;
    bool pauseOnlyWhenPolling = false;
    // Pauses this manager holds on the gate; a resume without one does not
    // release a pause someone else holds.
    std::atomic<int> pausesHeld{0};

    friend class ManagerWorker;
};

#endif
