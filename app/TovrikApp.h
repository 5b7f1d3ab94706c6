#ifndef TOVRIK_APP_TOVRIKAPP_H
#define TOVRIK_APP_TOVRIKAPP_H

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/snglinst.h>
#include <wx/weakref.h>

#include "AppServices.h"
#include "InstanceChannel.h"

class TovrikCryptoki;
class TovrikFrm;
class TovrikSettings;

// The utility's application object: start-up, restart after a language
// change, and the end of the event loop.
class TovrikApp : public wxApp, public AppServices {
public:
    TovrikApp() = default;

    bool OnInit() override;
    int OnExit() override;

    // True: go on starting. False: another instance was found and brought
    // forward, and this one must end.
    bool CheckSingleInstance(bool enabled);
    bool IsLanguageFileAvailable(const wxString& language) const override;
    // Starts command (the program's own path) and ends this process.
    void Restart(const wxString& command) override;
    wxString ProgramFolder() const override;
    void ReleaseInstance() override;

    const wxString& GetLanguageDir() const { return languageDir; }

private:
    void ShowOwnWindow();
    // Listens for second starts and has the lock and the socket removed if
    // a termination signal ends the process.
    void ServeInstance();
    // Deletes the library, the settings store and the locale, in that order;
    // the library has been finalized first.
    void DeleteServices();

    wxSingleInstanceChecker* singleInstanceChecker = nullptr;
    wxLocale* locale = nullptr;
    TovrikSettings* settings = nullptr;
    TovrikCryptoki* cryptoki = nullptr;
    wxString languageDir;
    // Weak: a request to show the window can arrive after it is gone.
    wxWeakRef<TovrikFrm> frame;
    tovrik::InstanceChannel instanceChannel;
};

wxDECLARE_APP(TovrikApp);

#endif
