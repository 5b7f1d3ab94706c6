// What the tests that run the application object inside the test program
// share: the application with the build's program folder, the end of the
// process as an exception, and folders of the test's own.
#pragma once

#include <filesystem>
#include <memory>

#include "TovrikApp.h"

namespace apptest {

// The application as the program runs it, but with the build's program
// folder (catalogs, token library) instead of this test program's.
class BuildFolderApp : public TovrikApp {
public:
    wxString ProgramFolder() const override;
};

// Thrown by the process-end seam the tests install, with the exit code.
struct Ended {
    int code;
};

// A new application object. Constructing one makes it the toolkit's current
// application; the harness's keeps that place and runs the event loop.
std::unique_ptr<BuildFolderApp> MakeApp();
// Deletes an application object, leaving the harness's in place.
void DeleteApp(std::unique_ptr<BuildFolderApp>& app);

// Private token, settings and registry folders for the test named `name`,
// with the home folder (the instance lock) and the runtime folder (the
// instance channel) inside them, for this process and the programs it
// starts; the token has one empty reader, "Reader A". Returns the root.
std::filesystem::path UseAppFolders(const std::string& name);

}  // namespace apptest
