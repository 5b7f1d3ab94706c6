#ifndef TOVRIK_WINDOWHELPERS_DIALOGSUPPORT_H
#define TOVRIK_WINDOWHELPERS_DIALOGSUPPORT_H

#include <wx/dialog.h>
#include <wx/listctrl.h>

// Small event services that the main window, its dialogs, the object
// managers and the settings dialog share.

// Ends the dialog's modal loop with wxID_CANCEL from its Cancel (or No)
// button and from its close box. A close request that arrives when the
// dialog is no longer modal (a late close by title) is ignored; the dialog's
// owner destroys it either way. Pass wxID_NONE to connect the close only.
void BindCancelOrClose(wxDialog* dialog, wxWindowID cancelButtonId);

// Closes the open dialog whose caption is "Tovrik - " + title, as if the
// user had cancelled it. It never destroys the dialog: its owner does that
// once its modal loop has returned (it may live on the owner's stack). A
// dialog with a modal dialog of its own open is reached by closing the
// inner one first. Nothing happens when no such dialog is open.
void CloseWindowByTitle(const wxString& title);

// Column widths of the information lists are fixed: a drag is refused.
void OnListColBeginDrag(wxListEvent& event);

// Every notice and question without a dialog of its own goes through this
// box (TranslatedMessageBox.h): no parent, buttons with the program's own
// translated labels, and never narrower than its caption needs. style as for
// wxMessageBox. Returns the button's identifier: wxID_YES, wxID_NO, wxID_OK.
int ShowMessageBox(const wxString& message, const wxString& caption, long style);

// For entries that must do nothing, such as a submenu's own entry.
void OnIgnoreEvent(wxEvent& event);

#endif
