/*
 * Finds controls by name, sends them the events a click or menu choice would cause, and reads the
 * status bar. A mistake such as a missing name or a disabled item is added as a test failure while
 * the call returns null, false or an empty string, so the test runs on and the caller must check
 * the result.
 */
#include "GuiHarness.h"

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <cxxabi.h>

namespace guitest {

namespace {

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

wxString Where(wxWindow* parent)
{
    if (!parent)
        return "any window";
    return wxString::Format("\"%s\" (%s)", parent->GetName(), DescribeWindowClass(*parent));
}

}  // namespace

wxString DescribeWindowClass(const wxWindow& window)
{
    const wxClassInfo* info = window.GetClassInfo();
    return info ? wxString(info->GetClassName()) : wxString("unknown class");
}

wxWindow* FindNamedWindow(const wxString& name, wxWindow* parent)
{
    wxWindow* window = wxWindow::FindWindowByName(name, parent);
    if (!window)
        ADD_FAILURE() << "No control named " << Utf8(name) << " in " << Utf8(Where(parent));
    return window;
}

bool HasControl(const wxString& name, wxWindow* parent)
{
    return wxWindow::FindWindowByName(name, parent) != nullptr;
}

void ReportWrongControlClass(const wxString& name, const wxWindow& window, const char* wanted)
{
    // The demangler allocates its result with malloc, hence std::free as the deleter. For example
    // "10wxTextCtrl" becomes "wxTextCtrl"; if demangling fails, the message shows the raw name.
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(wanted, nullptr, nullptr, &status), std::free);
    ADD_FAILURE() << "The control " << Utf8(name) << " is a " << Utf8(DescribeWindowClass(window))
                  << ", not a " << (status == 0 && readable ? readable.get() : wanted);
}

bool PressButton(wxWindow* button)
{
    if (!button) {
        ADD_FAILURE() << "PressButton was given no control";
        return false;
    }
    // Synthetic events bypass the disabled state, so check what a user would
    // be stopped by. IsEnabled() also covers a disabled parent.
    if (!button->IsEnabled() || !button->IsShown()) {
        ADD_FAILURE() << "The control " << Utf8(button->GetName()) << " cannot be pressed: it is "
                      << (button->IsEnabled() ? "hidden" : "disabled");
        return false;
    }
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    // The handlers run inside this call. Its result is dropped, so true from PressButton means the
    // event was sent, not that a handler took it.
    button->GetEventHandler()->ProcessEvent(click);
    return true;
}

bool PressButton(const wxString& name, wxWindow* parent)
{
    wxWindow* button = FindNamedWindow(name, parent);
    // A missing control has already failed the test in FindNamedWindow; stopping here avoids a
    // second failure for the null pointer.
    return button && PressButton(button);
}

bool SendMenuCommand(wxFrame* frame, int id)
{
    wxMenuBar* menuBar = frame ? frame->GetMenuBar() : nullptr;
    if (!menuBar) {
        ADD_FAILURE() << "SendMenuCommand: the frame has no menu bar";
        return false;
    }
    wxMenuItem* item = menuBar->FindItem(id);
    if (!item) {
        ADD_FAILURE() << "SendMenuCommand: no menu item with id " << id;
        return false;
    }
    if (!item->IsEnabled()) {
        ADD_FAILURE() << "SendMenuCommand: the menu item \"" << Utf8(item->GetItemLabelText())
                      << "\" is disabled";
        return false;
    }

    wxCommandEvent command(wxEVT_MENU, id);
    command.SetEventObject(frame);
    // The toolkit sets the mark before the handler runs, and the handler
    // reads the new state from the event.
    if (item->IsCheckable()) {
        // A radio item ends up marked even if it already was; a check item flips, so one that is
        // checked now sends 0 and an unchecked one sends 1.
        const bool checked = item->IsRadio() ? true : !item->IsChecked();
        item->Check(checked);
        command.SetInt(checked ? 1 : 0);
    }
    frame->GetEventHandler()->ProcessEvent(command);
    return true;
}

// Unlike SendMenuCommand, this looks up no menu item, so neither the id nor its enabled state is
// checked. The handler must not be null.
void SendMenuEvent(wxEvtHandler* handler, int id)
{
    wxCommandEvent command(wxEVT_MENU, id);
    handler->ProcessEvent(command);
}

wxString StatusText(wxFrame* frame, int field)
{
    wxStatusBar* bar = frame ? frame->GetStatusBar() : nullptr;
    if (!bar) {
        ADD_FAILURE() << "StatusText: the frame has no status bar";
        return wxString();
    }
    // Valid fields run from 0 to the count minus one: with 3 fields, 2 is read and 3 fails the
    // test.
    if (field < 0 || field >= bar->GetFieldsCount()) {
        ADD_FAILURE() << "StatusText: the status bar has " << bar->GetFieldsCount()
                      << " fields, not a field " << field;
        return wxString();
    }
    return bar->GetStatusText(field);
}

}  // namespace guitest
