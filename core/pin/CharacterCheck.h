// Whether a typed PIN or token label may go to the token: the token takes one
// byte per character, so every character must lie in U+0020 .. U+00FF.
#pragma once

#include <wx/string.h>

// True when every character lies in U+0020 .. U+00FF; the empty text passes.
// Control characters and anything above U+00FF (the euro sign, characters
// outside the Basic Multilingual Plane) fail.
bool HasValidCharacters(wxString text);
