// Scores how hard a PIN is to guess, from 0 to 100, for the strength label
// next to the default PIN fields of the settings dialog.
//
// The score rewards length and a mix of character classes and takes points
// off for one-class PINs, repeated and neighbouring characters and runs such
// as "abc" or "890". The PIN is scored as 16-bit units, so a character
// outside the Basic Multilingual Plane counts twice, as it always has.
// Character classes are plain ASCII ranges; any unit above U+00FF counts as a
// symbol.
#pragma once

#include <wx/string.h>

class PasswordChecker {
public:
    PasswordChecker(const wxString& password, int minLength);
    virtual ~PasswordChecker();

    // 0 .. 100; the empty PIN scores 0.
    int GetScore() const;

    // The untranslated name of a score's band, "VERY WEAK" .. "VERY STRONG";
    // callers pass it through the translation lookup.
    static const char* GetStrengthName(int score);

private:
    wxString password;
    int minLength;
};
