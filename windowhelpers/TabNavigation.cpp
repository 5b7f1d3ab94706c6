/*
 * Handles Tab for fields that filter their own keys, and sets a window's tab order from its
 * layout. The two meet in the toolkit: Navigate follows the sibling order that FollowReadingOrder
 * has set. That order is built one parent at a time, from the children's rectangles.
 */
#include "TabNavigation.h"

#include <wx/window.h>

#include <algorithm>
#include <vector>

bool MoveFocusOnTab(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    // Ctrl and Alt combinations stay with the caller; Shift only picks the direction.
    if ((key != WXK_TAB && key != WXK_NUMPAD_TAB) || event.ControlDown() || event.AltDown())
        return false;
    auto* field = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (field == nullptr)
        return false;
    field->Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward
                                      : wxNavigationKeyEvent::IsForward);
    return true;
}

namespace {

int Middle(const wxRect& rect)
{
    return rect.y + rect.height / 2;
}

// The children in reading order: sorted by their vertical middles, cut into
// lines (a line takes every child whose middle lies within the height of
// the line's first child), each line sorted left to right.
std::vector<wxWindow*> InReadingOrder(wxWindow* window)
{
    std::vector<wxWindow*> children;
    for (wxWindow* child : window->GetChildren())
        if (!child->IsTopLevel())
            children.push_back(child);
    std::stable_sort(children.begin(), children.end(), [](wxWindow* a, wxWindow* b) {
        return Middle(a->GetRect()) < Middle(b->GetRect());
    });
    auto lineStart = children.begin();
    while (lineStart != children.end()) {
        const wxRect first = (*lineStart)->GetRect();
        // The middles are sorted, so the first one past the bottom edge ends the line. For a first
        // child at y 10 with height 30, GetBottom is 39: a middle of 39 joins, 40 starts the next
        // line.
        auto lineEnd = std::find_if(lineStart, children.end(), [&first](wxWindow* child) {
            return Middle(child->GetRect()) > first.GetBottom();
        });
        std::stable_sort(lineStart, lineEnd, [](wxWindow* a, wxWindow* b) {
            return a->GetPosition().x < b->GetPosition().x;
        });
        lineStart = lineEnd;
    }
    return children;
}

}  // namespace

void FollowReadingOrder(wxWindow* window)
{
    const std::vector<wxWindow*> ordered = InReadingOrder(window);
    // Works from a copy, because MoveAfterInTabOrder rearranges the window's own child list.
    for (size_t i = 1; i < ordered.size(); ++i)
        ordered[i]->MoveAfterInTabOrder(ordered[i - 1]);
    for (wxWindow* child : ordered)
        if (!child->GetChildren().empty())
            FollowReadingOrder(child);
}
