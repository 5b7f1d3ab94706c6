/*
 * Gives the object managers their common window, message line, close handling and worker threads.
 * A derived dialog calls BuildCommonControls first, creates its list or tree inside the items box,
 * then passes it to LayOut. A button's work goes through RunHandler, whose body can start a worker
 * with StartOrRaise; the worker reaches the controls through RunOnUi, and its end is posted to
 * WorkerEnded on the user-interface thread. The running flag and the count of held pauses are
 * shared by both threads, so they are atomic. Failures travel as ManagerFailure with their text
 * already formed.
 */
#include "ManagerBase.h"

#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/statusbr.h>
#include <wx/thread.h>
#include <wx/tokenzr.h>

#include <exception>
#include <future>
#include <thread>

#include "DialogLayout.h"
#include "DialogSupport.h"
#include "TabNavigation.h"
#include "ErrorTexts.h"
#include "MessageBoxDlg.h"
#include "PollingControl.h"
#include "SlotRecords.h"
#include "TovrikCryptoki.h"

namespace {

// A pulled card never becomes ready: the wait ends after about ten seconds.
int readyTries = 40;
std::chrono::milliseconds readyStep{250};

}  // namespace

// One operation of a manager on a detached thread. The thread deletes
// itself; the dialog stays alive until WorkerEnded has run.
class ManagerWorker : public wxThread {
public:
    ManagerWorker(ManagerBase* dialog, std::function<void()> body, const wxString& failurePrefix)
        : wxThread(wxTHREAD_DETACHED), dialog(dialog), body(std::move(body)),
          failurePrefix(failurePrefix)
    {
    }

protected:
    // Whatever way the body ends, the last act is to post WorkerEnded. Without it the running flag
    // would stay set, so further handlers would be ignored and the dialog could not close.
    ExitCode Entry() override
    {
        try {
            body();
        } catch (...) {
            // A fault the operation did not foresee (no memory, a library
            // that threw) must neither end the program nor leave the
            // manager stuck: it ends like any failure.
            dialog->WorkerFaulted(failurePrefix);
        }
        // The pointer is copied out of the member because the posted call may run after this
        // detached thread has deleted itself; capturing this would then read freed memory.
        ManagerBase* owner = dialog;
        owner->CallAfter([owner] { owner->WorkerEnded(); });
        return nullptr;
    }

private:
    ManagerBase* dialog;
    std::function<void()> body;
    wxString failurePrefix;
};

ManagerBase::ManagerBase(const ManagerContext& context, const char* title) : context(context)
{
    Create(nullptr, wxID_ANY, wxGetTranslation(title), wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    SetTitle(wxString::Format("Tovrik - %s", wxGetTranslation(title)));
    Bind(wxEVT_CLOSE_WINDOW, &ManagerBase::OnClose, this);
}

ManagerBase::~ManagerBase() = default;

// The two values belong to the whole program, not to one dialog, and have no lock: set them while
// no worker is waiting for a token.
void ManagerBase::SetReadyWait(int tries, std::chrono::milliseconds step)
{
    readyTries = tries;
    readyStep = step;
}

void ManagerBase::BuildCommonControls()
{
    slotBox = new wxStaticBox(this, wxID_ANY, _("Slot"), wxDefaultPosition, wxDefaultSize, 0,
                              "ID_GBX_SLOT");
    slotChoice = new wxChoice(slotBox, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                              wxDefaultValidator, "ID_CBX_SLOT_LIST");
    itemsBox = new wxStaticBox(this, wxID_ANY, _("Items"), wxDefaultPosition, wxDefaultSize, 0,
                               "ID_GBX_ITEMS");
    // Without automatic resizing the control keeps the width the sizer gave it, which ShowMessage
    // needs as its wrapping width.
    messageLine = new wxStaticText(this, wxID_ANY, _("Error"), wxDefaultPosition, wxDefaultSize,
                                   wxST_NO_AUTORESIZE, "ID_LBE_MESSAGE");

    // The text ends with a line feed, which adds no entry.
    wxStringTokenizer lines(context.slotListText, "\n", wxTOKEN_RET_EMPTY);
    // An empty line in the middle stays an entry, so entry numbers keep matching selectedSlot;
    // only an empty last token is dropped.
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        if (!lines.HasMoreTokens() && line.empty())
            break;
        slotChoice->Append(line);
    }
    // The test for a negative value comes before the cast, which would turn -1 into a huge
    // unsigned number. A selection out of range leaves the choice without one.
    if (context.selectedSlot >= 0 &&
        static_cast<unsigned>(context.selectedSlot) < slotChoice->GetCount())
        slotChoice->SetSelection(context.selectedSlot);
    slotChoice->Disable();
}

void ManagerBase::LayOut(wxWindow* items, const wxSize& itemsSize,
                         const std::vector<wxButton*>& buttons, int minClientWidth)
{
    // Drawn pixels, scaled to this platform's font; the sizers do the rest.
    const DialogLayout layout(this);
    const int margin = layout.X(6);

    auto* slotSizer = new wxStaticBoxSizer(slotBox, wxVERTICAL);
    slotSizer->Add(slotChoice, 0, wxEXPAND | wxALL, margin);
    auto* itemsSizer = new wxStaticBoxSizer(itemsBox, wxVERTICAL);
    items->SetMinSize(layout.Size(itemsSize.x, itemsSize.y));
    itemsSizer->Add(items, 1, wxEXPAND | wxALL, margin);

    // One width for all buttons: the drawn one, or the widest label's.
    int buttonWidth = layout.X(74);
    for (wxButton* button : buttons)
        buttonWidth = std::max(buttonWidth, button->GetBestSize().x);
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    // All buttons share spare width equally. The gap goes to the right of each but the last, so
    // three buttons get two gaps and the row ends flush with the margin.
    for (size_t i = 0; i < buttons.size(); ++i) {
        buttons[i]->SetMinSize(wxSize(buttonWidth, -1));
        buttonRow->Add(buttons[i], 1, i + 1 < buttons.size() ? wxRIGHT : 0, margin);
    }

    // Two rows, so a long sentence wraps instead of being cut.
    messageLine->SetMinSize(wxSize(-1, 2 * messageLine->GetCharHeight() + 2));

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(slotSizer, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
    column->Add(itemsSizer, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
    column->Add(buttonRow, 0, wxEXPAND | wxALL, margin);
    column->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxLI_HORIZONTAL, "ID_LINE_DIV"),
                0, wxEXPAND);
    column->Add(messageLine, 0, wxEXPAND | wxALL, margin);
    column->SetMinSize(wxSize(layout.X(minClientWidth), -1));
    SetSizerAndFit(column);
    FitTexts(this);
    FollowReadingOrder(this);
    Centre(wxBOTH);
}

wxListCtrl* ManagerBase::BuildList(const char* name, std::span<const ListColumn> columns)
{
    auto* list = new wxListCtrl(ItemsParent(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES,
                                wxDefaultValidator, name);
    for (const ListColumn& column : columns)
        list->AppendColumn(wxGetTranslation(column.title), wxLIST_FORMAT_CENTRE,
                           ColumnWidth(list, column));
    list->Bind(wxEVT_LIST_COL_BEGIN_DRAG, &OnListColBeginDrag);
    return list;
}

void ManagerBase::FitColumns(wxListCtrl* list, std::span<const ListColumn> columns,
                             std::initializer_list<int> which)
{
    for (const int column : which) {
        // Autosizing looks at the contents and may make the column too narrow for its title, hence
        // the second step. With a least width of 80, contents of 50 give 80 and contents of 120
        // stay at 120.
        list->SetColumnWidth(column, wxLIST_AUTOSIZE);
        const int least = ColumnWidth(list, columns[column]);
        if (list->GetColumnWidth(column) < least)
            list->SetColumnWidth(column, least);
    }
}

int ManagerBase::SelectedListRow(const wxListCtrl* list, size_t rows)
{
    // The search starts at -1, before the first row, and gives -1 when nothing is selected. The
    // upper bound guards callers that index their records with the result: row 3 with 3 records
    // counts as no selection.
    const long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    return row >= 0 && static_cast<size_t>(row) < rows ? static_cast<int>(row) : -1;
}

void ManagerBase::ClearListSelection(wxListCtrl* list)
{
    RunOnUi([list] {
        for (long row = 0; row < list->GetItemCount(); ++row)
            list->SetItemState(row, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    });
}

int ManagerBase::ColumnWidth(wxWindow* list, const ListColumn& column) const
{
    const DialogLayout layout(this);
    // The extra width leaves room on both sides of the title, which would otherwise touch the
    // column's edges.
    return std::max(layout.X(column.width),
                    list->GetTextExtent(wxGetTranslation(column.title)).x + layout.X(16));
}

bool ConfirmWarning(wxWindow* parent, const char* title, const char* warning)
{
    MessageBoxDlg box(parent, wxGetTranslation(title),
                      wxString::Format("%s\n%s", wxGetTranslation(warning),
                                       _("Do you still want to continue?")),
                      true);
    return box.ShowModal() == wxID_OK;
}

wxString ManagerBase::MessageText() const
{
    return messageText;
}

bool ManagerBase::SelectedSlotHasNoCard() const
{
    // The main window writes the row's "[No Card Present]" with its
    // brackets turned into "<" and ">".
    wxString noCard = wxGetTranslation("[No Card Present]");
    noCard.Replace("[", "<");
    noCard.Replace("]", ">");
    return slotChoice->GetStringSelection().Contains(noCard);
}

// On the user-interface thread the action must run inline, since waiting there for a queued call
// would block the very loop that runs it. For the same reason that thread must never wait for a
// worker, which may be waiting here.
void ManagerBase::RunOnUi(const std::function<void()>& action)
{
    if (wxIsMainThread()) {
        action();
        return;
    }
    std::promise<void> done;
    // Capturing by reference is sound because the caller stays blocked in get() until the promise
    // is fulfilled, on success or by an exception.
    CallAfter([&action, &done] {
        try {
            action();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

void ManagerBase::ShowMessage(const wxString& text)
{
    RunOnUi([this, text] {
        // The sentence is kept apart because Wrap puts line breaks into the label itself.
        messageText = text;
        messageLine->SetLabel(text);
        messageLine->Wrap(messageLine->GetClientSize().x);
    });
}

void ManagerBase::PausePolling()
{
    // With no pollingRunning function set, polling counts as running. The pause is counted only
    // when the gate was really paused, so that ResumePolling gives back exactly what was taken.
    const bool polling = !context.pollingRunning || context.pollingRunning();
    if (context.polling != nullptr && (polling || !pauseOnlyWhenPolling)) {
        context.polling->Pause();
        ++pausesHeld;
    }
    if (context.isBusy != nullptr)
        *context.isBusy = true;
}

void ManagerBase::ResumePolling()
{
    if (context.polling != nullptr && pausesHeld > 0) {
        --pausesHeld;
        context.polling->Resume();
    }
    if (context.isBusy != nullptr)
        *context.isBusy = false;
}

// Sleeps on the calling thread between tries, so it belongs on a worker; on the user-interface
// thread the window would freeze. The context's cryptoki, slot and tokenInfo must be set, while a
// null infoList just skips the refill.
CK_RV ManagerBase::RefreshTokenInfoList()
{
    TovrikCryptoki& cryptoki = *context.cryptoki;
    CK_RV rv = cryptoki.RefreshTokenFlag(context.slotId);
    if (rv != CKR_OK)
        return rv;
    for (int attempt = 1;; ++attempt) {
        rv = cryptoki.IsTokenReady(context.slotId);
        if (rv == CKR_OK)
            break;
        // The last try returns without sleeping: 40 tries at 250 ms make 39 pauses, 9.75 seconds
        // plus the time of the calls.
        if (attempt >= readyTries)
            return rv;
        std::this_thread::sleep_for(readyStep);
    }
    CK_TOKEN_INFO fresh{};
    rv = cryptoki.GetTokenInfo(context.slotId, &fresh);
    if (rv != CKR_OK)
        return rv;
    const auto rows = TokenInfoRows(*context.slot, *context.tokenInfo, fresh);
    RunOnUi([this, &rows] {
        wxListCtrl* list = context.infoList;
        if (list == nullptr)
            return;
        list->DeleteAllItems();
        // Going from last to first while inserting at row 0 keeps the order: for A, B, C it
        // inserts C, then B, then A. Testing before the decrement ends the unsigned loop at zero
        // and copes with no rows.
        for (size_t i = rows.size(); i-- > 0;) {
            const long item = list->InsertItem(0, rows[i].first);
            list->SetItem(item, 1, rows[i].second);
        }
    });
    return CKR_OK;
}

void ManagerBase::RefreshTokenInfoOrRaise()
{
    ShowMessage(_("Retrieving token information . . ."));
    const CK_RV rv = RefreshTokenInfoList();
    // The worker's body should catch this itself. If it escapes, the thread's catch-all shows the
    // failure prefix and this more exact text is lost.
    if (rv != CKR_OK)
        throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to get token information."))};
}

// Does not check for a worker already running; callers must, as RunHandler does. The body runs
// after the caller may have returned, so it must not hold references to the caller's locals.
wxThreadError ManagerBase::StartWorker(std::function<void()> body,
                                       const wxString& failurePrefix)
{
    auto* worker = new ManagerWorker(this, std::move(body), failurePrefix);
    wxThreadError error = worker->Create();
    if (error != wxTHREAD_NO_ERROR) {
        // A detached thread deletes itself only once it has run, so one that was never started
        // must be deleted here.
        delete worker;
        return error;
    }
    // Set before Run, so the dialog already counts as working when the body's first line executes.
    workerRunning = true;
    error = worker->Run();
    if (error != wxTHREAD_NO_ERROR) {
        workerRunning = false;
        delete worker;
    }
    return error;
}

void ManagerBase::StartOrRaise(std::function<void()> body, const wxString& failurePrefix)
{
    const wxThreadError error = StartWorker(std::move(body), failurePrefix);
    if (error != wxTHREAD_NO_ERROR)
        throw ManagerFailure{GetThreadErrorText(error, failurePrefix)};
}

// When the body returns normally the buttons stay off, because the worker it started is still
// busy; that worker must turn them on at its end.
void ManagerBase::RunHandler(const std::function<void()>& body)
{
    if (IsWorking())
        return;
    EnableButtons(false);
    try {
        body();
    } catch (const ManagerFailure& failure) {
        EnableButtons(true);
        ShowMessage(failure.message);
    }
}

void ManagerBase::ReloadWhenIdle(const std::function<void()>& load)
{
    if (IsWorking())
        return;
    PausePolling();
    try {
        load();
    } catch (...) {
        ResumePolling();
        throw;
    }
    ResumePolling();
}

void ManagerBase::ReleasePauses()
{
    // The loop ends because each round lowers the count by one, and the count rises only when a
    // polling gate exists.
    while (pausesHeld > 0)
        ResumePolling();
    // A pause without a polling worker held only the busy mark.
    if (context.isBusy != nullptr)
        *context.isBusy = false;
}

// Runs on the worker's thread while the dialog still counts as working. EnableButtons is therefore
// called from here as well as from handlers, and an override must cope with both threads.
void ManagerBase::WorkerFaulted(const wxString& failurePrefix)
{
    ReleasePauses();
    // Each step on its own: one that fails again must not keep the others
    // from giving back what they hold.
    const auto attempt = [](const std::function<void()>& step) {
        try {
            step();
        } catch (...) {
        }
    };
    attempt([this] { OnWorkerFault(); });
    attempt([this] { EnableButtons(true); });
    attempt([this, &failurePrefix] { ShowMessage(JoinMessages(failurePrefix, "")); });
}

void ManagerBase::WorkerEnded()
{
    // The flag must fall before Close, which leads back into OnClose; with the flag still set,
    // that close would be held again and the dialog would stay open.
    workerRunning = false;
    if (closeRequested) {
        closeRequested = false;
        Close();
    }
}

void ManagerBase::OnClose(wxCloseEvent& event)
{
    // The worker holds this dialog: the close waits for its end.
    if (workerRunning) {
        closeRequested = true;
        if (event.CanVeto())
            event.Veto();
        return;
    }
    for (const char* title : ChildDialogTitles())
        CloseWindowByTitle(wxGetTranslation(title));
    // Zero means no session. Resetting it keeps a second close event from closing the same handle
    // twice, and OnClosing, which runs afterwards, can no longer use the session.
    if (session != 0) {
        context.cryptoki->CloseSession(session);
        session = 0;
    }
    OnClosing();
    if (IsModal())
        EndModal(wxID_CANCEL);
}
