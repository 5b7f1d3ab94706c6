#include "DialogSupport.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/intl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <vector>

#include "TranslatedMessageBox.h"

namespace {

void EndAsCancelled(wxDialog* dialog)
{
    if (dialog->IsModal())
        dialog->EndModal(wxID_CANCEL);
}

// Modal dialogs open on top of the given one (its children, at any depth).
std::vector<wxDialog*> ModalDialogsAbove(wxWindow* owner)
{
    std::vector<wxDialog*> found;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog == nullptr || dialog == owner || !dialog->IsModal())
            continue;
        for (wxWindow* parent = dialog->GetParent(); parent != nullptr;
             parent = parent->GetParent()) {
            if (parent == owner) {
                found.push_back(dialog);
                break;
            }
        }
    }
    return found;
}

}  // namespace

void BindCancelOrClose(wxDialog* dialog, wxWindowID cancelButtonId)
{
    if (cancelButtonId != wxID_NONE)
        dialog->Bind(wxEVT_BUTTON, [dialog](wxCommandEvent&) { EndAsCancelled(dialog); },
                     cancelButtonId);
    dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent&) { EndAsCancelled(dialog); });
}

namespace {

// leaving: the modal loop of an inner dialog that was just asked to end.
// Until that loop has really returned, ending the outer dialog's loop would
// stop the wrong one, so the request waits its turn.
void CloseByCaption(const wxString& title, const wxEventLoopBase* leaving)
{
    // A timer rather than a queued call: a call queued from within the
    // pending-event pass would run again in the same pass, and the inner
    // loop would never get to return.
    auto again = [title](wxDialog*, const wxEventLoopBase* loop) {
        auto* timer = new wxTimer();
        timer->Bind(wxEVT_TIMER, [timer, title, loop](wxTimerEvent&) {
            wxTheApp->ScheduleForDestruction(timer);
            CloseByCaption(title, loop);
        });
        timer->StartOnce(10);
    };
    const wxString caption = wxString::Format("Tovrik - %s", title);
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog == nullptr || !dialog->IsModal() || dialog->GetTitle() != caption ||
            wxTheApp->IsScheduledForDestruction(dialog))
            continue;
        if (leaving != nullptr && wxEventLoopBase::GetActive() == leaving) {
            again(dialog, leaving);
            return;
        }
        // Only the innermost modal loop can end first.
        const std::vector<wxDialog*> above = ModalDialogsAbove(dialog);
        if (!above.empty()) {
            const wxEventLoopBase* innerLoop = wxEventLoopBase::GetActive();
            for (wxDialog* inner : above)
                inner->Close();
            again(dialog, innerLoop);
            return;
        }
        dialog->Close();
        return;
    }
}

}  // namespace

void CloseWindowByTitle(const wxString& title)
{
    CloseByCaption(title, nullptr);
}

void OnListColBeginDrag(wxListEvent& event)
{
    event.Veto();
}

void OnIgnoreEvent(wxEvent&)
{
}

int ShowMessageBox(const wxString& message, const wxString& caption, long style)
{
    TranslatedMessageBox box(message, caption, style);
    return box.ShowModal();
}
