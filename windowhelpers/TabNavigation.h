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

#endif
