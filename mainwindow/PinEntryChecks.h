#ifndef TOVRIK_MAINWINDOW_PINENTRYCHECKS_H
#define TOVRIK_MAINWINDOW_PINENTRYCHECKS_H

#include <wx/string.h>

// The checks the PIN dialogs make on what was typed before anything reaches
// the token, kept apart from the windows so they can be tested on their own.
// Messages come translated; the first objection found is the one reported.

// How many characters a new-PIN field takes for the token's maximum PIN
// length: a maximum of zero or less would mean "no limit" to an entry field,
// and the token never takes more than 16 characters.
int PINTypingLimit(int maxLength);

// Which field gets the focus after an objection.
enum class PinField { None, Current, New, Verify };

// Change PIN dialog. userType 0 words every message for the SO PIN, any
// other value for the User PIN.
struct ChangePINObjection {
    int step = 0;  // 0: the entry passed; 1..7 the check that objected
    wxString message;
    PinField focus = PinField::None;
    bool selectAllNew = false;  // the new PIN holds a character the token cannot take
    bool clearVerify = false;   // the verification did not match
    bool Passed() const { return step == 0; }
};
ChangePINObjection CheckChangePINEntry(bool currentShown, int userType, const wxString& current,
                                       const wxString& newPIN, const wxString& verify,
                                       int minLength);

// Token initialization dialog: one typed PIN and its verification.
struct InitPINObjection {
    int step = 0;  // 0: passed; 1..5 the check that objected
    wxString message;
    PinField focus = PinField::None;  // New stands for the PIN field
    bool selectAll = false;
    bool Passed() const { return step == 0; }
};
InitPINObjection CheckInitializePIN(int userType, const wxString& pin, const wxString& verify,
                                    int minLength);

// Both typed PINs of the initialization dialog: the User PIN first; the SO
// PIN is looked at only once the User PIN passes. A PIN that is not typed
// (default or generated) is not checked.
struct TypedPIN {
    bool typed = false;
    wxString pin;
    wxString verify;
    int minLength = 0;
};
struct InitPINsObjection {
    int userType = 1;  // whose PIN objected
    InitPINObjection objection;
    bool Passed() const { return objection.Passed(); }
};
InitPINsObjection ValidateInitializePINs(const TypedPIN& user, const TypedPIN& so);

// Unlock PIN dialog: the new User PIN and its verification, checked as in
// the Change PIN dialog, then the SO PIN, which only has to be there (the
// token judges it). Focus Current stands for the SO PIN field; a
// verification that differs stays in its field.
struct UnlockPINObjection {
    int step = 0;  // 0: passed; 1..6 the check that objected
    wxString message;
    PinField focus = PinField::None;
    bool selectAllNew = false;
    bool Passed() const { return step == 0; }
};
UnlockPINObjection CheckUnlockPINEntry(const wxString& newPIN, const wxString& verify,
                                       const wxString& soPIN, int minLength);

#endif
