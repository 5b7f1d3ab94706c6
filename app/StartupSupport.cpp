/*
 * Finds the program's folders, loads the message catalog for one language and hands a second start
 * over to the instance already running. The program folder gives the language folder, and a
 * language name becomes a file name there only after it has matched a fixed list. The lock's name
 * and path are built from the same function, so they cannot drift apart. The window search works
 * through callbacks and an interface, so it needs no display of its own.
 */
#include "StartupSupport.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include "DialogSupport.h"

namespace {

// Serves exactly one catalog file, whatever language the lookup asks for:
// the program names its catalogs by language, not by locale code.
class SingleCatalogLoader : public wxTranslationsLoader {
public:
    SingleCatalogLoader(const wxString& file, const wxString& language)
        : file(file), language(language)
    {
    }

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override
    {
        // LoadCatalog adds the catalog with the language name as its domain, so the two must be
        // equal here; another domain gets no catalog.
        return domain == language ? wxMsgCatalog::CreateFromFile(file, domain) : nullptr;
    }

    wxArrayString GetAvailableTranslations(const wxString&) const override
    {
        wxArrayString available;
        // The toolkit matches the language it was set to against this list, so the one name
        // offered is the one it picks.
        available.Add(language);
        return available;
    }

private:
    wxString file;
    wxString language;
};

}  // namespace

// Order matters: kOwnCaption is an index into this array, and moving an entry changes which
// caption counts as this build's own.
const wxString kInstanceCaptions[5] = {
    "TVL Certificate Management Utility",
    "TVL Certificate Management Essentials",
    wxString::FromUTF8("TVL Gerenciador de Certificados - Utilit\xC3\xA1rios"),
    "TVL Gerenciador de Certificados - Essenciais",
    "Orlix Manager",
};

wxString InstanceLockName()
{
    return "Zelmot-" + wxGetUserId();
}

wxString InstanceLockPath()
{
    wxString folder = wxGetHomeDir();
    // A home folder of "/" already ends with the separator and must not get a second one.
    if (!folder.EndsWith(wxFILE_SEP_PATH))
        folder += wxFILE_SEP_PATH;
    return folder + InstanceLockName();
}

wxString ProgramFolder()
{
    wxFileName executable(wxStandardPaths::Get().GetExecutablePath());
    executable.Normalize(wxPATH_NORM_ABSOLUTE | wxPATH_NORM_DOTS);
    return executable.GetPath();
}

wxString LanguageFolderOf(const wxString& programFolder)
{
    // Expects no trailing separator: "/opt/app" becomes "/opt/app/Language/".
    return programFolder + wxFILE_SEP_PATH + "Language" + wxFILE_SEP_PATH;
}

bool IsCatalogLanguage(const wxString& language)
{
    static const char* const kCatalogLanguages[] = {"Portuguese", "Bulgarian", "Spanish"};
    for (const char* known : kCatalogLanguages)
        if (language == known)
            return true;
    return false;
}

bool IsCatalogAvailable(const wxString& languageDir, const wxString& language)
{
    return IsCatalogLanguage(language) && wxFileName::FileExists(languageDir + language + ".mo");
}

bool LoadCatalog(const wxString& languageDir, const wxString& language)
{
    // Returns before anything is replaced, so the translations in use stay as they were.
    if (!IsCatalogAvailable(languageDir, language))
        return false;
    const wxString file = languageDir + language + ".mo";
    auto* translations = new wxTranslations();
    translations->SetLoader(new SingleCatalogLoader(file, language));
    // Any language other than the English of the message keys, so that the
    // catalog is actually read.
    translations->SetLanguage(language);
    if (!translations->AddCatalog(language)) {
        // Not yet handed to wxTranslations::Set, which takes ownership, so the object and its
        // loader are released here.
        delete translations;
        return false;
    }
    wxTranslations::Set(translations);
    return true;
}

int ExtraButtonWidth(const wxString& language,
                     const std::function<bool(const wxString&)>& isCatalogAvailable)
{
    // With its file present Spanish gives 60, without it 0; Bulgarian gives 0 either way.
    if (language == "Portuguese")
        return isCatalogAvailable(language) ? 24 : 0;
    if (language == "Spanish")
        return isCatalogAvailable(language) ? 60 : 0;
    return 0;
}

void NotifyStartup(const wxString& message, long style)
{
    ShowMessageBox(message, "Tovrik", style);
}

bool BringRunningInstanceForward(InstanceLocator& locator,
                                 const std::function<void(const wxString&)>& tell)
{
    for (int i = 0; i < 5; ++i) {
        // Looked up before the own-instance check because that branch falls back on this window
        // when the channel gives no answer.
        const auto window = locator.FindWindow(kInstanceCaptions[i]);
        if (i == kOwnCaption) {
            // Our own instance may sit hidden in the notification area, out
            // of reach of a window search; it shows itself when asked.
            if (locator.ActivateOwnInstance())
                return true;
            if (window) {
                locator.Restore(*window);
                return true;
            }
            // Neither way reached our own instance, so the remaining captions are still tried.
            continue;
        }
        if (window) {
            tell(_("Another program instance is already running."));
            locator.Restore(*window);
            return true;
        }
    }
    return false;
}
