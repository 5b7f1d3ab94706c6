#include "TabNavigation.h"

#include <wx/window.h>

bool MoveFocusOnTab(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    if ((key != WXK_TAB && key != WXK_NUMPAD_TAB) || event.ControlDown() || event.AltDown())
        return false;
    auto* field = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (field == nullptr)
        return false;
    field->Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward
                                      : wxNavigationKeyEvent::IsForward);
    return true;
}
