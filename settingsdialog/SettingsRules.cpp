// SettingsRules.cpp - label and PIN page checks, PIN save mapping, log folder.
#include "SettingsRules.h"

#include <wx/filename.h>
#include <wx/intl.h>

#include "CharacterCheck.h"

// Decides, without opening a window, whether a token label or PIN page is acceptable and what a
// PIN page leaves behind when saved. CheckPINPage returns a fault code, which PINPageFaultText
// turns into a translated sentence for the SO or User PIN, while the label check carries its own
// message. PINPageValuesToStore copies the values it keeps without validating them, so a page has
// to pass CheckPINPage first.
const char* const kDefaultTokenLabel = "TVL Card OS 5";
const char* const kBuiltInDefaultPIN = "40718293";

namespace {
// The Length sentences below spell out this 4, so the number and its translations have to change
// together.
constexpr size_t kShortestDefaultPIN = 4;
}  // namespace

TokenLabelCheck CheckTokenLabel(const wxString& label, bool defaultTicked)
{
    TokenLabelCheck check;
    check.text = label;
    if (defaultTicked)
        return check;
    if (label.empty() || !HasValidCharacters(label)) {
        check.ok = false;
        check.message = _("Invalid token label.");
        check.selectAll = !label.empty();
        return check;
    }
    // Control characters are already refused, so only blanks trail here.
    wxString trimmed = label;
    // Trims the right end only, so " abc " becomes " abc" with one blank removed, and leading
    // blanks are accepted.
    trimmed.Trim(true);
    const size_t removed = label.length() - trimmed.length();
    if (removed == 0)
        return check;
    check.ok = false;
    check.trimmed = true;
    check.text = trimmed;
    if (trimmed.empty())
        check.message = _("Invalid token label.");
    else if (removed == 1)
        check.message = _("Token label should not end with a white-space.");
    else
        check.message = _("Token label should not end with white-spaces.");
    return check;
}

PINPageFault CheckPINPage(const PINPageValues& values)
{
    switch (values.type) {
    case kPINTypeDefault:
        if (!HasValidCharacters(values.defaultValue))
            return PINPageFault::Characters;
        // Reached only when the characters are valid, so a short PIN with a bad character reports
        // Characters.
        if (values.defaultValue.length() < kShortestDefaultPIN)
            return PINPageFault::Length;
        return PINPageFault::None;
    case kPINTypeManual:
        // Equal lengths pass, which allows a fixed length such as 6 to 6.
        return values.minLength > values.maxLength ? PINPageFault::Attributes : PINPageFault::None;
    // A type that is neither default nor manual is checked as random.
    default:
        return values.classes.Any() ? PINPageFault::None : PINPageFault::Randomization;
    }
}

wxString PINPageFaultText(PINPageFault fault, int userType)
{
    const bool so = userType == 0;
    switch (fault) {
    case PINPageFault::None:
        return wxString();
    case PINPageFault::Characters:
        return so ? _("Please input a valid SO PIN value.") : _("Please input a valid User PIN value.");
    case PINPageFault::Length:
        return so ? _("Please check SO PIN Value. It must be at least 4 characters long.")
                  : _("Please check User PIN Value. It must be at least 4 characters long.");
    case PINPageFault::Attributes:
        return so ? _("Please check SO PIN Attributes. Minimum length must not be greater than "
                      "the maximum length.")
                  : _("Please check User PIN Attributes. Minimum length must not be greater "
                      "than the maximum length.");
    case PINPageFault::Randomization:
        return _("Please check at least one option under Randomization Settings.");
    }
    return wxString();
}

PINPageValues PINPageValuesToStore(const PINPageValues& shown)
{
    // A manual page showing 6 to 7 keeps those lengths, but gets the built-in PIN and random
    // length 8.
    PINPageValues stored;   // the fixed values: lengths 4..8, random 8, all classes
    stored.type = shown.type;
    stored.errorLimit = shown.errorLimit;
    stored.defaultValue = kBuiltInDefaultPIN;
    switch (shown.type) {
    case kPINTypeDefault:
        stored.defaultValue = shown.defaultValue;
        break;
    case kPINTypeManual:
        stored.minLength = shown.minLength;
        stored.maxLength = shown.maxLength;
        break;
    default:
        stored.randomLength = shown.randomLength;
        stored.classes = shown.classes;
        break;
    }
    return stored;
}

wxString LogFolderOf(const wxString& savedLocation)
{
    // Without the volume flag a Windows path would lose its drive letter.
    return wxFileName(savedLocation).GetPath(wxPATH_GET_VOLUME);
}
