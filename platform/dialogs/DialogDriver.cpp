/*
 * Plays the user in dialog tests: scripts are queued per template id, and RunModal takes the next
 * one for the dialog it is given and runs its steps until the dialog closes. RecordResult notes
 * how each reported dialog ended. Scripts, records and failures sit in one process-wide state
 * behind one lock. Steps are closures that either act on the dialog or check it, and a failed
 * check is noted through AddFailure without stopping the script, so a test has to read Failures at
 * the end.
 */
#include "DialogDriver.h"

#include <deque>
#include <map>
#include <mutex>

#include "u16.h"

namespace dlg {
namespace {

// The lock guards all the other members; the functions below hold it only while they touch them.
struct DriverState {
    std::mutex lock;
    std::map<int, std::deque<Script>> scripts;
    std::vector<ModalRecord> records;
    std::vector<std::string> failures;
};

DriverState &State() {
    // Built on first use, which C++ makes safe even when several threads arrive together.
    static DriverState state;
    return state;
}

} // namespace

namespace driver {

void Install() {
    SetModalRunner(&RunModal);
    SetModalObserver(&RecordResult);
}

void Expect(int templateId, Script script) {
    Install();
    DriverState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Scripts for one template queue up in order, so opening the same dialog twice needs two
    // Expect calls.
    s.scripts[templateId].push_back(std::move(script));
}

void Reset() {
    Install();
    DriverState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.scripts.clear();
    s.records.clear();
    s.failures.clear();
}

std::vector<ModalRecord> Records() {
    DriverState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Returns a copy made under the lock, so the caller can read it while other dialogs still add
    // records.
    return s.records;
}

std::vector<std::string> Failures() {
    DriverState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.failures;
}

// Takes the lock itself, and std::mutex is not recursive, so a caller must not already hold it.
void AddFailure(const std::string &text) {
    DriverState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failures.push_back(text);
}

int PendingScripts() {
    DriverState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    int n = 0;
    // A used-up queue stays in the map with size 0, so the sizes are summed rather than the
    // entries counted.
    for (auto &entry : s.scripts)
        n += static_cast<int>(entry.second.size());
    return n;
}

// Returns true on every path, since DoModal turns false into a result of -1 and would overwrite
// the one set through EndDialog.
bool RunModal(Dialog &dialog) {
    Script script;
    bool found = false;
    {
        DriverState &s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.scripts.find(dialog.TemplateId());
        if (it != s.scripts.end() && !it->second.empty()) {
            // The script is moved out and its slot removed under the lock, so two threads opening
            // the same template cannot get the same script.
            script = std::move(it->second.front());
            it->second.pop_front();
            found = true;
        }
    }
    const std::string name = "dialog " + std::to_string(dialog.TemplateId());
    if (!found) {
        AddFailure(name + " opened with no script");
        dialog.EndDialog(IDCANCEL);
        return true;
    }
    // The lock is not held while steps run: a step may re-enter the code
    // that opens dialogs, on this thread or another.
    for (Step &step : script) {
        // A step such as Click may end the dialog; the steps after it are then skipped.
        if (!dialog.IsOpen())
            break;
        step(dialog);
    }
    if (dialog.IsOpen()) {
        AddFailure(name + ": the script ended with the dialog still open");
        dialog.EndDialog(IDCANCEL);
    }
    return true;
}

// DoModal calls this after the dialog has ended, also when OnInitDialog ended it and no script
// ran.
void RecordResult(const Dialog &dialog, INT_PTR result) {
    DriverState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.records.push_back(ModalRecord{dialog.TemplateId(), dialog.Parent(), result});
}

} // namespace driver

// The step runs long after this returns, so it captures its arguments by value; the other steps do
// the same.
Step Click(int id) {
    return [id](Dialog &d) { d.Click(id); };
}
Step Escape() {
    return [](Dialog &d) { d.Escape(); };
}
Step CloseBox() {
    return [](Dialog &d) { d.CloseBox(); };
}
Step DropDown(int id) {
    return [id](Dialog &d) { d.DropDown(id); };
}
Step SelectIndex(int id, int index) {
    return [id, index](Dialog &d) { d.SelectIndex(id, index); };
}
Step Type(int id, std::u16string text) {
    // The text is moved into the closure but passed on without being consumed, so a copied step
    // can type it again.
    return [id, text = std::move(text)](Dialog &d) { d.Type(id, text); };
}
Step Key(int id, UINT vk, bool shift) {
    return [id, vk, shift](Dialog &d) { d.Key(id, vk, shift); };
}
Step MouseSelect(int id, int from, int to) {
    return [id, from, to](Dialog &d) { d.MouseSelect(id, from, to); };
}
Step DoubleClick(int id, int pos) {
    return [id, pos](Dialog &d) { d.DoubleClick(id, pos); };
}
Step Paste(int id, std::u16string clipboard) {
    return [id, clipboard = std::move(clipboard)](Dialog &d) { d.Paste(id, clipboard); };
}
// The action gets no dialog. It runs on the dialog's thread without the driver's lock, so it may
// itself open a dialog that has a script queued.
Step Invoke(std::function<void()> action) {
    return [action = std::move(action)](Dialog &) { action(); };
}

// Order counts as well as content. A failure lists what was found, so a combo holding A and B is
// reported as "[A][B]"; a missing combo reports an empty list.
Step ExpectItems(int id, std::vector<std::u16string> items) {
    return [id, items = std::move(items)](Dialog &d) {
        auto *combo = d.Item<ComboBox>(id);
        if (combo == nullptr || combo->Items() != items) {
            std::string seen;
            if (combo != nullptr)
                for (const auto &i : combo->Items())
                    seen += "[" + u16::ToUtf8(i) + "]";
            driver::AddFailure("items of control " + std::to_string(id) + " differ: " + seen);
        }
    };
}

Step ExpectText(int id, std::u16string text) {
    return [id, text = std::move(text)](Dialog &d) {
        Control *c = d.GetDlgItem(id);
        // The placeholder lets a missing control fail the comparison below and show up in the
        // message instead of being dereferenced.
        const std::u16string seen = c == nullptr ? u"<no control>" : c->GetWindowText();
        if (seen != text)
            driver::AddFailure("text of control " + std::to_string(id) + " is '" +
                               u16::ToUtf8(seen) + "'");
    };
}

Step ExpectEnabled(int id, bool enabled) {
    return [id, enabled](Dialog &d) {
        Control *c = d.GetDlgItem(id);
        // A missing control fails whichever state was expected, and the null test must come before
        // the call.
        if (c == nullptr || c->IsWindowEnabled() != enabled)
            driver::AddFailure("control " + std::to_string(id) + (enabled ? " is not enabled" : " is enabled"));
    };
}

Step ExpectTextColour(int id, COLORREF colour) {
    return [id, colour](Dialog &d) {
        Control *c = d.GetDlgItem(id);
        if (c == nullptr || c->GetTextColour() != colour)
            driver::AddFailure("text colour of control " + std::to_string(id) + " differs");
    };
}

Step ExpectStillOpen() {
    return [](Dialog &d) {
        if (!d.IsOpen())
            driver::AddFailure("dialog closed too early");
    };
}

} // namespace dlg
