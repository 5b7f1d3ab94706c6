#ifndef TOVRIK_MAINWINDOW_APPSERVICES_H
#define TOVRIK_MAINWINDOW_APPSERVICES_H

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/string.h>

// What the main window needs of the application object. The application
// implements it; tests hand the window a small stand-in instead.
class AppServices {
public:
    virtual ~AppServices() = default;
    // Whether the catalog of the language is installed beside the program.
    virtual bool IsLanguageFileAvailable(const wxString& language) const = 0;
    // Starts the program again with command and ends this process.
    virtual void Restart(const wxString& command) = 0;
    // Lets go of the single-instance lock and the channel through which a
    // second start reaches this one, removing their files. Every road that
    // ends the process at once calls it first: the files would otherwise
    // outlive the process.
    virtual void ReleaseInstance() = 0;
    // The folder of the running program (no trailing separator), where the
    // help files and the certificate propagation program lie.
    virtual wxString ProgramFolder() const { return ExecutableFolder(); }

    static wxString ExecutableFolder()
    {
        return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    }
};

#endif
