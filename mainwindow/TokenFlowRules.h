#ifndef TOVRIK_MAINWINDOW_TOKENFLOWRULES_H
#define TOVRIK_MAINWINDOW_TOKENFLOWRULES_H

#include <wx/string.h>

#include "tvl_pkcs11.h"

// Small decisions of the login and initialization flows, kept apart from
// the window so they can be tested on their own.

// The typing limit of a login prompt: 16 characters for a token whose PINs
// may be longer than 8, else 8.
unsigned long LoginPromptLimit(CK_ULONG tokenMaxPinLen);

// A login result that means "wrong PIN, ask again": 1..14 attempts left,
// incorrect, or a length the token refuses.
bool IsWrongPINResult(CK_RV rv);

// A login result that the flows answer by themselves (new session, or a
// logout of the login in force) before trying once more.
bool IsRecoverableLoginResult(CK_RV rv);

// The flows repeat a login by themselves at most this many times; a library
// that keeps giving the same answer then fails the operation.
constexpr int kMaxAutomaticLoginRepeats = 2;

// The initialization call is repeated after closing the slot's sessions
// while the library reports a session left open, at most this many calls.
constexpr int kMaxInitializeAttempts = 3;

// The 32 KB models are initialized with the NSH1 flag 0, all others with 1.
// The model name is compared whole and case-sensitively.
bool Is32KModel(const wxString& model);
CK_BYTE Nsh1Flag(bool is32KModel);

// The label a new token gets: the label setting, followed by "_" and the
// token's serial number when the setting asks for it. The serial always
// stays whole: when the two would pass the token's 32-byte label field, the
// label setting is cut (never inside a character) to make room.
wxString InitializationLabel(const wxString& labelSetting, bool appendSerialNumber,
                             const wxString& serialNumber);

#endif
