#ifndef TOVRIK_APP_STARTUPSUPPORT_H
#define TOVRIK_APP_STARTUPSUPPORT_H

#include <wx/string.h>

#include <functional>
#include <optional>
#include <string>

// Pieces of the utility's start-up that need no running application.

// The folder of the running program, from /proc/self/exe; no trailing
// separator.
wxString ProgramFolder();
// The catalog folder: "Language" in the program folder, with a trailing
// separator, so a catalog's path is this + language + ".mo".
wxString LanguageFolderOf(const wxString& programFolder);

// The languages that have a catalog, by the names the setting DefaultLanguage
// and the Language menu use (English is the texts' own language and has
// none). Exact comparison: the setting comes from a file, and only these
// names may become a file name.
bool IsCatalogLanguage(const wxString& language);

// Loads languageDir + language + ".mo" as the program's message catalog and
// makes it the one every translation lookup uses, whatever locales the
// system has. False (texts stay English) when the language is not one of
// the catalog languages or its file is missing or unreadable.
bool LoadCatalog(const wxString& languageDir, const wxString& language);
// True when `language` is a catalog language whose file is in languageDir.
bool IsCatalogAvailable(const wxString& languageDir, const wxString& language);

// Pixels the action buttons widen by for a language with longer captions;
// only when its catalog is installed.
int ExtraButtonWidth(const wxString& language,
                     const std::function<bool(const wxString&)>& isCatalogAvailable);

// Tells the user about a start-up problem: a message box with the caption
// "Tovrik".
void NotifyStartup(const wxString& message, long style);

// The name of the per-user lock that a running instance holds (a file in
// the home folder).
wxString InstanceLockName();
// Where the toolkit keeps that lock: the home folder, as the checker takes
// it when given no folder.
wxString InstanceLockPath();

// How a second start finds the running instance's window and brings it
// forward. The real one uses the X display and the per-user channel.
class InstanceLocator {
public:
    virtual ~InstanceLocator() = default;
    virtual std::optional<unsigned long> FindWindow(const wxString& caption) = 0;
    virtual void Restore(unsigned long window) = 0;
    // Asks this program's own running instance to show itself; true when it
    // answered.
    virtual bool ActivateOwnInstance() = 0;
};

// The captions under which the utility's editions show their main window,
// in search order; index kOwnCaption is this build's.
extern const wxString kInstanceCaptions[5];
constexpr int kOwnCaption = 2;

// Another instance runs: finds its window by caption and brings it forward,
// telling the user first unless it is this build's own window. False when
// no such window exists (this instance then starts as well).
bool BringRunningInstanceForward(InstanceLocator& locator,
                                 const std::function<void(const wxString&)>& tell);

#endif
