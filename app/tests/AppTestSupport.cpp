/*
 * Sets up and takes down an application object inside a test program that already has one. The
 * harness's application is put back as the current one after each construction and deletion. The
 * folders and environment variables have to be in place before the application starts, since they
 * decide where it keeps its files.
 */
#include "AppTestSupport.h"

#include <wx/translation.h>

#include <stdlib.h>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace apptest {

// OnInit builds its language folder from this virtual call, so the build's catalogs are found.
wxString BuildFolderApp::ProgramFolder() const
{
    return wxString::FromUTF8(mwtest::BinDir());
}

std::unique_ptr<BuildFolderApp> MakeApp()
{
    wxAppConsole* const harness = wxApp::GetInstance();
    auto app = std::make_unique<BuildFolderApp>();
    wxApp::SetInstance(harness);
    return app;
}

void DeleteApp(std::unique_ptr<BuildFolderApp>& app)
{
    // Remembered first, because the toolkit's application destructor clears the current instance.
    wxAppConsole* const harness = wxApp::GetInstance();
    app.reset();
    wxApp::SetInstance(harness);
    // The catalog the application loaded goes with it.
    wxTranslations::Set(nullptr);
}

fs::path UseAppFolders(const std::string& name)
{
    mwtest::UsePrivateFolders(name);
    const fs::path root = mwtest::TestRoot();
    for (const char* folder : {"home", "run", "registry"})
        fs::create_directories(root / folder);
    // Owner-only access, as a runtime folder is expected to have.
    fs::permissions(root / "run", fs::perms::owner_all);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("TOVRIK_REGISTRY_DIR", (root / "registry").c_str(), 1);
    setenv("TOVRIK_PKCS11_MODULE", (mwtest::BinDir() + "/vexopkcs11.so").c_str(), 1);
    mwtest::ResetToken({"Reader A"});
    return root;
}

}  // namespace apptest
