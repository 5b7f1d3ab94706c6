// PinStrength.cpp - the strength word shown next to a default PIN value.
#include "TovrikSettings.h"

#include "PasswordChecker.h"

#include <wx/translation.h>

namespace {
// The length from which a PIN counts as long enough, whatever the PIN
// length settings say: the word rates the PIN itself.
constexpr int StrengthMinLength = 8;
}  // namespace

void TovrikSettings::GetPINStrengthText(const wxString& pin, wxString& strength) const
{
    const PasswordChecker checker(pin, StrengthMinLength);
    strength = wxGetTranslation(PasswordChecker::GetStrengthName(checker.GetScore()));
}
