// The modal dialog hook that answers dialogs from the queue of expected
// dialogs (see ExpectMessageBox and friends in GuiHarness.h).
#pragma once

#include "GuiHarness.h"

#include <wx/modalhook.h>

#include <deque>

class wxFileDialogBase;

namespace guitest {

class DialogScript : public wxModalDialogHook {
public:
    // One script lives in main() while the tests run; it registers itself
    // as the modal dialog hook for its lifetime.
    DialogScript();
    ~DialogScript() override;
    static DialogScript& Instance();

    void Expect(DialogKind kind, const wxString& title, int answer, const wxString& path,
                DialogAction action, int filterIndex = -1);
    const std::vector<SeenDialog>& Seen() const { return seen_; }
    void VerifyAllSeen();
    // Forgets this test's dialogs; the next test starts clean.
    void Reset();

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    struct Expectation {
        DialogKind kind;
        wxString title;
        int answer;          // message boxes
        wxString path;       // file dialogs answered with OK
        int filterIndex;     // and the filter chosen in them; -1 keeps it
        DialogAction action; // our own dialogs
    };

    int Answer(const Expectation& expected, wxDialog* dialog);
    int ChoosePath(wxFileDialogBase& dialog, const Expectation& expected);
    int Refuse(SeenDialog& seen, const wxString& why);

    std::deque<Expectation> expected_;
    std::vector<SeenDialog> seen_;

    static DialogScript* instance_;
};

const char* DialogKindName(DialogKind kind);

}  // namespace guitest
