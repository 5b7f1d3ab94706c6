// Tab through a window for real and check where the keyboard focus goes.
#include "GuiHarness.h"

#include <gtest/gtest.h>
#include <wx/anybutton.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/hyperlink.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/treectrl.h>
#include <wx/eventfilter.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace guitest {

namespace {

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// Where a window is, for reading order: its rectangle on the screen.
wxRect ScreenRect(const wxWindow* window)
{
    return window->GetScreenRect();
}

// True when b comes after a as a person reads the window: on a lower line,
// or on the same line further right. Two controls share a line when each
// one's vertical middle lies within the other.
bool ReadsAfter(const wxRect& a, const wxRect& b)
{
    const int aMiddle = a.y + a.height / 2;
    const int bMiddle = b.y + b.height / 2;
    const bool sameLine = (aMiddle >= b.y && aMiddle < b.GetBottom() + 1) ||
                          (bMiddle >= a.y && bMiddle < a.GetBottom() + 1);
    if (sameLine)
        return b.x > a.x;
    return bMiddle > aMiddle;
}

// Reading order in the window's tree: a panel or group takes its place
// among its siblings as a whole, so two controls compare as the children
// of their nearest common parent that hold them.
bool StopReadsAfter(const wxWindow* a, const wxWindow* b)
{
    for (const wxWindow* aSide = a; aSide != nullptr; aSide = aSide->GetParent()) {
        for (const wxWindow* bSide = b; bSide != nullptr; bSide = bSide->GetParent()) {
            if (aSide->GetParent() != nullptr && aSide->GetParent() == bSide->GetParent() &&
                aSide != bSide)
                return ReadsAfter(ScreenRect(aSide), ScreenRect(bSide));
        }
    }
    return ReadsAfter(ScreenRect(a), ScreenRect(b));
}

wxString Describe(const wxWindow* window)
{
    if (window == nullptr)
        return "nothing";
    return wxString::Format("%s (%s)", window->GetName(), DescribeWindowClass(*window));
}

void MapWidgets(wxWindow* window, std::map<void*, wxWindow*>& byWidget)
{
    byWidget[window->GetHandle()] = window;
    for (wxWindow* child : window->GetChildren())
        if (!child->IsTopLevel())
            MapWidgets(child, byWidget);
}

// The window that holds the focus as the toolkit underneath sees it. The
// wx record lags for controls that hand the focus to a part of their own (a
// choice gives it to its button), so the native focus is asked for, by name
// from the library that is loaded anyway, and traced up to its window.
wxWindow* FocusedWindow(wxTopLevelWindow* top)
{
    using WidgetOf = void* (*)(void*);
    static const auto focusOf = reinterpret_cast<WidgetOf>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
    static const auto parentOf =
        reinterpret_cast<WidgetOf>(dlsym(RTLD_DEFAULT, "gtk_widget_get_parent"));
    if (focusOf == nullptr || parentOf == nullptr)
        return wxWindow::FindFocus();
    std::map<void*, wxWindow*> byWidget;
    MapWidgets(top, byWidget);
    for (void* widget = focusOf(top->GetHandle()); widget != nullptr; widget = parentOf(widget))
        if (auto found = byWidget.find(widget); found != byWidget.end())
            return found->second == top ? nullptr : found->second;
    return nullptr;
}

// A pointer move sent after a key marks when that key has been handled: the
// X server hands a client its input in the order it was made, and the
// toolkit acts on each key (Tab moves the focus) before it reads the next
// event. The pointer stays inside the window's corner, so it moves nothing.
class InputHandled : public wxEventFilter {
public:
    explicit InputHandled(wxTopLevelWindow* window)
        : corner_(window->GetScreenRect().GetPosition() + wxPoint(4, 4))
    {
        wxEvtHandler::AddFilter(this);
    }
    ~InputHandled() override { wxEvtHandler::RemoveFilter(this); }

    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_MOTION)
            ++marks_;
        return Event_Skip;
    }

    // Waits until everything sent to the window before has been handled.
    bool Settled(wxUIActionSimulator& input)
    {
        const int before = marks_;
        // A move to where the pointer already is sends nothing.
        const wxPoint nudged = corner_ + wxPoint(1, 1);
        input.MouseMove(wxGetMousePosition() == nudged ? corner_ : nudged);
        return RunUntil([&] { return marks_ > before; }, 3000);
    }

    // Presses key, then waits until it has been handled.
    bool Press(wxUIActionSimulator& input, int key)
    {
        input.Char(key);
        return Settled(input);
    }

private:
    wxPoint corner_;
    int marks_ = 0;
};

void CollectFocusShowing(wxWindow* window, std::vector<wxWindow*>& found)
{
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShownOnScreen() || !child->IsEnabled())
            continue;
        if (ShowsFocus(child)) {
            found.push_back(child);
            continue;
        }
        CollectFocusShowing(child, found);
    }
}

}  // namespace

wxWindow* FocusShowingControlOf(wxWindow* window)
{
    // A list's rows are a window of their own inside the list; the list
    // draws the focused row.
    for (wxWindow* w = window; w != nullptr && !w->IsTopLevel(); w = w->GetParent()) {
        if (dynamic_cast<wxTextCtrl*>(w) || dynamic_cast<wxAnyButton*>(w) ||
            dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxRadioButton*>(w) ||
            dynamic_cast<wxChoice*>(w) || dynamic_cast<wxComboBox*>(w) ||
            dynamic_cast<wxListBox*>(w) || dynamic_cast<wxListCtrl*>(w) ||
            dynamic_cast<wxTreeCtrl*>(w) || dynamic_cast<wxSpinCtrl*>(w) ||
            dynamic_cast<wxSpinButton*>(w) || dynamic_cast<wxSlider*>(w) ||
            dynamic_cast<wxHyperlinkCtrl*>(w))
            return w;
    }
    return nullptr;
}

bool ShowsFocus(wxWindow* window)
{
    return FocusShowingControlOf(window) == window;
}

std::vector<wxWindow*> TabCycle(wxTopLevelWindow* window, int maxPresses,
                                const std::function<void(int, wxWindow*)>& atEachStop)
{
    std::vector<wxWindow*> stops;
    wxUIActionSimulator keys;
    InputHandled handled(window);
    // Keys go to the window under the pointer when no window manager runs.
    window->Raise();
    // The window has the keyboard, and its first focus if it sets one.
    if (!handled.Settled(keys)) {
        ADD_FAILURE() << Utf8(Describe(window)) << " never got the keyboard";
        return stops;
    }

    wxWindow* start = nullptr;
    wxWindow* previous = FocusedWindow(window);
    for (int press = 0; press < maxPresses; ++press) {
        // The focus has moved, or stayed put for good, once the press is handled.
        if (!handled.Press(keys, WXK_TAB)) {
            ADD_FAILURE() << "a Tab press in " << Utf8(Describe(window)) << " was never handled";
            return stops;
        }
        wxWindow* focus = FocusedWindow(window);
        if (focus == nullptr) {
            ADD_FAILURE() << "Tab took the focus from " << Utf8(Describe(previous))
                          << " to nowhere in " << Utf8(Describe(window));
            return stops;
        }
        if (focus == start)
            return stops;
        if (start == nullptr)
            start = focus;
        stops.push_back(focus);
        if (atEachStop)
            atEachStop(static_cast<int>(stops.size()) - 1, focus);
        previous = focus;
    }
    ADD_FAILURE() << "Tab never came back to where it started in " << Utf8(Describe(window))
                  << " within " << maxPresses << " presses";
    return stops;
}

std::vector<wxWindow*> ExpectTabCycleShowsFocusInReadingOrder(
    wxTopLevelWindow* window, const wxString& context,
    const std::function<void(int, wxWindow*)>& atEachStop)
{
    std::vector<wxWindow*> focusable;
    CollectFocusShowing(window, focusable);
    if (focusable.empty()) {
        // Nothing to stop at (a box closed with its close box): Tab must not
        // give the focus to anything that shows nothing.
        wxUIActionSimulator keys;
        InputHandled handled(window);
        EXPECT_TRUE(handled.Settled(keys)) << Utf8(context) << ": the window never got the pointer";
        EXPECT_TRUE(handled.Press(keys, WXK_TAB)) << Utf8(context) << ": the Tab press was never handled";
        EXPECT_EQ(FocusedWindow(window), nullptr)
            << Utf8(context) << ": Tab gave the focus to " << Utf8(Describe(FocusedWindow(window)))
            << ", where nothing can show it";
        return {};
    }
    // A stop inside a control (a list's rows) counts as the control.
    std::vector<wxWindow*> stops = TabCycle(window, 200, atEachStop);
    for (wxWindow*& stop : stops)
        if (wxWindow* control = FocusShowingControlOf(stop))
            stop = control;
    wxString visited;
    for (wxWindow* stop : stops)
        visited += "\n  " + Describe(stop) + wxString::Format(" at %d,%d", ScreenRect(stop).x,
                                                              ScreenRect(stop).y);
    SCOPED_TRACE(Utf8(context + ", Tab visited:" + visited));

    wxString blind;
    for (wxWindow* stop : stops)
        if (!ShowsFocus(stop))
            blind += " " + stop->GetName();
    EXPECT_TRUE(blind.empty()) << "these take the focus but show nobody they have it:"
                               << Utf8(blind);

    // The cycle read from its first control in reading order.
    std::vector<wxWindow*> ordered;
    if (!stops.empty()) {
        auto first = std::min_element(stops.begin(), stops.end(), [](wxWindow* a, wxWindow* b) {
            return StopReadsAfter(a, b);
        });
        ordered.assign(first, stops.end());
        ordered.insert(ordered.end(), stops.begin(), first);
        wxString outOfOrder;
        for (size_t i = 1; i < ordered.size(); ++i)
            if (!StopReadsAfter(ordered[i - 1], ordered[i]))
                outOfOrder += "\n  " + ordered[i]->GetName() + " after " + ordered[i - 1]->GetName();
        EXPECT_TRUE(outOfOrder.empty())
            << "Tab goes to these though they stand before the control it comes from:"
            << Utf8(outOfOrder);
    }

    // Nothing that could show the focus is left out; of a group of radio
    // buttons Tab visits the chosen one (the arrows move within the group).
    const std::set<wxWindow*> seen(stops.begin(), stops.end());
    for (wxWindow* control : focusable) {
        if (auto* radio = dynamic_cast<wxRadioButton*>(control); radio && !radio->GetValue())
            continue;
        EXPECT_TRUE(seen.count(control)) << "Tab never reaches " << Utf8(Describe(control));
    }
    return ordered;
}

}  // namespace guitest
