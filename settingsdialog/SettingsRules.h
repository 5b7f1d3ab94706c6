// SettingsRules.h - the checks and save rules of the settings pages that do
// not need a window, so they can be tested on their own.
#ifndef TOVRIK_SETTINGSDIALOG_SETTINGSRULES_H
#define TOVRIK_SETTINGSDIALOG_SETTINGSRULES_H

#include <wx/string.h>

// The label a token gets when the default box is ticked; never translated.
extern const char* const kDefaultTokenLabel;

// The built-in default PIN of both PIN kinds. Stored settings files rely on
// it, so it stays this value.
extern const char* const kBuiltInDefaultPIN;

// --- token label

struct TokenLabelCheck {
    bool ok = true;
    wxString message;      // translated, when !ok
    bool selectAll = false;   // the offending text is to be selected
    bool trimmed = false;     // the field is to show `text` (trailing blanks gone)
    wxString text;
};
// Empty, characters outside U+0020..U+00FF, and trailing blanks fail; with
// the default box ticked the field is not looked at.
TokenLabelCheck CheckTokenLabel(const wxString& label, bool defaultTicked);

// --- PIN pages

enum PINType { kPINTypeDefault = 0, kPINTypeManual = 1, kPINTypeRandom = 2 };

// The four character classes of a random PIN.
struct PINClasses {
    bool numbers = true;
    bool uppercase = true;
    bool lowercase = true;
    bool symbols = true;
    bool Any() const { return numbers || uppercase || lowercase || symbols; }
};

// What a PIN page holds, as its controls show it.
struct PINPageValues {
    int type = kPINTypeDefault;
    wxString defaultValue;
    int errorLimit = 5;
    int minLength = 4;
    int maxLength = 8;
    int randomLength = 8;
    PINClasses classes;
};

enum class PINPageFault { None, Characters, Length, Attributes, Randomization };

// The first rule the page breaks under its PIN type.
PINPageFault CheckPINPage(const PINPageValues& values);
// The translated sentence for a fault; userType 0 is the SO PIN page.
wxString PINPageFaultText(PINPageFault fault, int userType);

// What is stored for the page: values that belong to another PIN type are
// replaced by fixed ones.
PINPageValues PINPageValuesToStore(const PINPageValues& shown);

// --- logging pages

// The folder the file dialog offers for a saved log location: the text
// before its last separator, empty when there is none.
wxString LogFolderOf(const wxString& savedLocation);

#endif
