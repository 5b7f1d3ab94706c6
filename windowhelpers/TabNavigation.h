#ifndef TOVRIK_WINDOWHELPERS_TABNAVIGATION_H
#define TOVRIK_WINDOWHELPERS_TABNAVIGATION_H

#include <wx/event.h>

// For the key filter of a field that swallows every key it does not pass:
// Tab and Shift+Tab move the focus to the next or previous control, as they
// do from every other field, and true is returned (the filter then swallows
// the key). GTK moves the focus only for a key the field left alone, so a
// filter that swallows Tab keeps the focus in its field, and a multi-line
// field that is let have it types a tab. Call it first in the filter:
//     if (MoveFocusOnTab(event))
//         return;
bool MoveFocusOnTab(wxKeyEvent& event);

class wxWindow;

// Makes Tab go through the window's controls as a person reads them: top to
// bottom and, on one line, left to right, as they are laid out now (the
// toolkit follows the order in which they were made). Inside each panel or
// group the same, and the panel takes its place among its siblings as a
// whole. Call it once the window is laid out, as the last step of building
// it. Controls laid on one another (pages of which one shows at a time)
// keep the order they were made in.
void FollowReadingOrder(wxWindow* window);

#endif
