// What the main window's GUI tests share: the software token set up in a
// private folder, its command-line tool, and a stand-in application.
#ifndef TOVRIK_MAINWINDOW_TESTS_TESTSUPPORT_H
#define TOVRIK_MAINWINDOW_TESTS_TESTSUPPORT_H

#include <wx/frame.h>
#include <wx/string.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AppServices.h"

class TovrikCryptoki;
class TovrikSettings;

namespace mwtest {

// The program folder of this build (TOVRIK_BIN_DIR) and the build folder.
std::string BinDir();
std::string BuildDir();

// A private token folder and settings folder for this test program, set in
// the environment before the token library is loaded. They are removed when
// the next suite asks for its own and when the program ends.
void UsePrivateFolders(const std::string& name);
const std::string& TestRoot();

struct ToolResult {
    int exitCode;
    std::string output;
};
// Runs a program with arguments and collects what it prints.
ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args);
// Runs vexotoken on the test's token folder.
ToolResult Vexotoken(const std::vector<std::string>& args);
// The token's call journal, every line since it was last cleared. It keeps
// two parts of 4 MiB: when older lines have rotated away, what is left could
// hide a call or miscount, so the test fails, saying so.
std::string Journal();
// The calls in the token's journal, in order: those named in `wanted`, or
// every call when it is empty.
std::vector<std::string> JournalCalls(const std::set<std::string>& wanted = {});
// Unplugs every reader, then plugs in the given ones (all empty).
void ResetReaders(const std::vector<std::string>& readers);

// The wrapper over the software token, initialized once per test program.
TovrikCryptoki& Cryptoki();

// A stand-in application: the catalogs it reports as installed, the
// program folder it reports (the test program's own when empty), and the
// restarts and releases of the instance asked of it.
class FakeApp : public AppServices {
public:
    std::set<wxString> installed;
    wxString programFolder;
    std::vector<wxString> restarts;
    int releases = 0;
    bool IsLanguageFileAvailable(const wxString& language) const override
    {
        return installed.count(language) > 0;
    }
    void Restart(const wxString& command) override { restarts.push_back(command); }
    void ReleaseInstance() override { ++releases; }
    wxString ProgramFolder() const override
    {
        return programFolder.empty() ? AppServices::ProgramFolder() : programFolder;
    }
};

std::unique_ptr<TovrikSettings> MakeSettings(const wxString& defaultLanguage);
// The defaults, saved, with the given language.
std::unique_ptr<TovrikSettings> FreshSettings(const wxString& defaultLanguage);

// No injected failures, and the given readers, all empty.
void ResetToken(const std::vector<std::string>& readers);

// Runs the event loop until the frame's status text is text; a test
// failure naming the text shown when it never comes.
bool WaitForStatus(wxFrame* frame, const wxString& text, int timeoutMs = 10000);

}  // namespace mwtest

#endif
