// The GUI test harness: what a GUI test needs to drive real wx windows under
// Xvfb without ever blocking on a modal dialog.
//
// Link a test with tovrik_gui_test() in CMake; the harness supplies main().
// Every test gets, without asking:
//   - a watchdog that fails the test and cancels stuck modal dialogs,
//   - a check at the end that every expected dialog was shown,
//   - wx asserts reported as test failures, wx log output on stderr.
// See testing/README.md for a walk-through.
#pragma once

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/toplevel.h>
#include <wx/string.h>
#include <wx/window.h>

#include <functional>
#include <typeinfo>
#include <vector>

namespace guitest {

// ---------------------------------------------------------------------------
// Event pump

// Runs the event loop (native events, pending events, CallAfter, thread
// events, idle) until predicate() holds. Returns false when timeoutMs passes
// first, or when the watchdog has already given up on the current test.
// timeoutMs is what a quiet machine needs: it stretches by TimeScale() (see
// TimeScale.h), so choose it for a wait's result, not as a pause.
bool RunUntil(std::function<bool()> predicate, int timeoutMs = 5000);

// ---------------------------------------------------------------------------
// Watchdog

constexpr int kDefaultWatchdogMs = 20000;

// Exit code of the test program when a test is stuck outside the event loop
// and the watchdog cannot reach it any more.
constexpr int kWatchdogExitCode = 3;

// Gives the current test timeoutMs from now before the watchdog fires
// (stretched like RunUntil's limits). The next test starts again with
// kDefaultWatchdogMs.
void SetWatchdogTimeout(int timeoutMs);

// ---------------------------------------------------------------------------
// Expected dialogs
//
// A flow blocks inside ShowModal(), so the answers are queued before the flow
// starts. Dialogs are matched in order, by kind and exact title. A dialog
// that does not match the head of the queue fails the test and is cancelled.

enum class DialogKind { MessageBox, FileDialog, Own };

using DialogAction = std::function<void(wxDialog&)>;

// A native message box (wxMessageBox, wxMessageDialog), answered without
// being shown: answer is wxID_YES, wxID_NO, wxID_OK or wxID_CANCEL and must be
// one of the buttons the box offers.
void ExpectMessageBox(const wxString& title, int answer);

// A file dialog answered with OK after SetPath(path). A filterIndex of 0 or
// more chooses that filter (0 for the first) before the path, for a program
// that reads the file by the filter the person chose; -1 keeps the dialog's.
void ExpectFileDialog(const wxString& title, const wxString& path, int filterIndex = -1);

// A file dialog the user cancels.
void ExpectFileDialogCancelled(const wxString& title);

// One of our own dialogs: it is shown for real, so its own validation runs,
// and action runs inside its modal loop (fill fields, press buttons). Without
// an action the dialog stays open until something else ends it.
void ExpectDialog(const wxString& title, DialogAction action = {});

// What the hook saw during the current test, in order.
struct SeenDialog {
    DialogKind kind;
    wxString title;
    wxString message;   // message boxes only
    int answer;         // what ShowModal() was told to return; wxID_NONE if shown
    bool expected;
    // File dialogs only: the name they proposed and their filters.
    wxString fileName;
    wxString wildcard;
    // Message boxes only: the labels of the buttons they offer, in order
    // (Yes, No, OK, Cancel).
    std::vector<wxString> buttons;
    // Message boxes only: their style (buttons and icon, wxICON_ERROR...).
    long style = 0;
};
const std::vector<SeenDialog>& SeenDialogs();

// Fails the test for each expected dialog that never came, then clears the
// queue. Runs by itself at the end of every test; call it earlier to check a
// flow half-way.
void VerifyAllExpectedDialogsSeen();

// ---------------------------------------------------------------------------
// Controls

// The window named `name` inside parent (parent itself included), or in any
// top-level window when parent is null. Fails the test when there is none.
wxWindow* FindNamedWindow(const wxString& name, wxWindow* parent = nullptr);

// For checks that a control is absent; never fails the test.
bool HasControl(const wxString& name, wxWindow* parent = nullptr);

// FindControl<wxTextCtrl>("ID_TXT_PIN", dlg): fails the test when the control
// is missing or of another class.
wxString DescribeWindowClass(const wxWindow& window);
void ReportWrongControlClass(const wxString& name, const wxWindow& window, const char* wanted);

template <class Control>
Control* FindControl(const wxString& name, wxWindow* parent = nullptr)
{
    wxWindow* window = FindNamedWindow(name, parent);
    if (!window)
        return nullptr;
    auto* control = dynamic_cast<Control*>(window);
    if (!control)
        ReportWrongControlClass(name, *window, typeid(Control).name());
    return control;
}

// Sends wxEVT_BUTTON from the window, as a click would. A disabled or hidden
// window cannot be clicked: the test fails and no event is sent.
bool PressButton(wxWindow* button);
bool PressButton(const wxString& name, wxWindow* parent);

// Sends wxEVT_MENU for a menu bar item, as choosing it would: the item must
// exist and be enabled; a check or radio item changes its mark first.
bool SendMenuCommand(wxFrame* frame, int id);

// Sends wxEVT_MENU to a handler without a menu bar (a popup or tray menu).
void SendMenuEvent(wxEvtHandler* handler, int id);

// The text of a status bar field; fails the test when there is no such field.
wxString StatusText(wxFrame* frame, int field);

// Saves what the window shows on screen as a PNG file, for a human to look
// at. The window must be shown; it is repainted first.
bool SaveScreenshot(wxWindow* window, const wxString& pngPath);

// ---------------------------------------------------------------------------
// Texts that fit

// Checks every shown text-bearing control inside window (static texts,
// check boxes, radio buttons, buttons, group captions): the size its text
// needs (its best size, wrapped lines included) is within the size it has,
// it lies inside its parent and across no group's frame, and no other shown
// control shares its place (a panel or picture behind the whole text may).
// Each misfit fails the test, naming the
// control, its text and both sizes; context says which window and language.
// Returns how many controls it checked, so a caller can tell that it looked.
//     EXPECT_GT(ExpectTextsFit(&dlg, "login, Portuguese"), 0);
int ExpectTextsFit(wxWindow* window, const wxString& context);

// ---------------------------------------------------------------------------
// Keyboard focus

// True for a control that shows a person it has the keyboard focus (text
// fields, buttons, check boxes, radio buttons, choices, lists, trees, spin
// controls, sliders, links). FocusShowingControlOf gives that control for
// the window that holds the focus, which may be a part inside it (a list's
// rows), or null when the focus is somewhere that shows nothing.
bool ShowsFocus(wxWindow* window);
wxWindow* FocusShowingControlOf(wxWindow* window);

// Presses Tab for real (through the X server, as a keyboard does) until the
// focus comes back to the first place it went; the windows it stopped at,
// in order. atEachStop runs at every stop (for a screenshot, say). The test
// fails when Tab takes the focus out of the window or never comes back.
std::vector<wxWindow*> TabCycle(wxTopLevelWindow* window, int maxPresses = 200,
                                const std::function<void(int, wxWindow*)>& atEachStop = {});

// Tabs once round the shown window and checks the cycle: every stop shows
// the focus, the stops follow the reading order (top to bottom, left to
// right, from wherever the cycle is entered; a panel or group takes its
// place as a whole), and every shown, enabled control that can show the
// focus is a stop (of radio buttons, the chosen one). In a window with no
// such control, Tab must give the focus to nothing. Each fault fails the
// test, listing the cycle. Returns the stops from the first one in reading
// order.
std::vector<wxWindow*> ExpectTabCycleShowsFocusInReadingOrder(
    wxTopLevelWindow* window, const wxString& context,
    const std::function<void(int, wxWindow*)>& atEachStop = {});

}  // namespace guitest
