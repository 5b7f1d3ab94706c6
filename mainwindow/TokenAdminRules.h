#ifndef TOVRIK_MAINWINDOW_TOKENADMINRULES_H
#define TOVRIK_MAINWINDOW_TOKENADMINRULES_H

#include <wx/string.h>

#include "tvl_pkcs11.h"

// Small decisions of the PIN change, unlock and rename operations and of
// their dialogs, kept apart from the windows so they can be tested alone.
// Messages come translated.

// What the rename dialog does to its new-label field after an objection.
enum class LabelFieldFix {
    Focus,      // focus it, text unchanged
    SelectAll,  // select all its text and focus it
    Replace,    // put `corrected` into it, focus it, cursor at the end
};

struct LabelObjection {
    int check = 0;  // 0: the label passed; 1..6 the check that objected
    wxString message;
    LabelFieldFix fix = LabelFieldFix::Focus;
    wxString corrected;  // the field's new text when fix is Replace
    bool Passed() const { return check == 0; }
};

// The rename dialog's checks on a new label, in order: empty; the same as
// the current label (case-sensitive); a character the token cannot take;
// then trailing white space, which is refused and cut off.
//
// Trailing white space means the blank U+0020 only. Tabs and other control
// characters never get this far (the character check refuses them), and the
// Latin-1 no-break space U+00A0 and next-line U+0085 are ordinary label
// characters here, as they are to wxString::Trim. Leading blanks are kept.
LabelObjection CheckNewTokenLabel(const wxString& newLabel, const wxString& currentLabel);

// What the unlock dialog does with its SO PIN field when the flow shows a
// message in it: a refused SO PIN empties the field and focuses it; any
// other sentence about the SO PIN only focuses it.
struct SOFieldReaction {
    bool clear = false;
    bool focus = false;
};
SOFieldReaction ReactionToUnlockMessage(const wxString& message);

// The most characters the unlock dialog takes for the SO PIN: 8 for the
// models "Vexo5-64" and "LMT64" (compared whole and case-sensitively), 16
// for every other model.
int UnlockSOPINLimit(const wxString& model);

// Change SO PIN reads the SO PIN range again after a device error, with a
// new session, at most this many times (so at most 9 reads in all).
constexpr int kMaxSOPINRangeRetries = 8;

// The status text for a login that failed outright: a PIN result (wrong,
// wrong length, locked) in the PIN's own words, anything else in the
// library's words; both after prefix.
wxString LoginFailureText(CK_RV rv, bool isSOPIN, const wxString& prefix);

#endif
