// A private settings folder and registry for each settings dialog test, and
// helpers that reach the dialog's controls by name.
#pragma once

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GuiHarness.h"
#include "Registry.h"
#include "SettingsDlg.h"
#include "TovrikSettings.h"

namespace settingstest {

namespace fs = std::filesystem;
namespace reg = tovrik::registry;

// The program path the tests pretend to run from.
inline const char* const kFakeExecutable = "/opt/tovrik/bin/Tovrik(BR)";
inline const char* const kFakeLogFolder = "/opt/tovrik/Middleware/Logs/";
inline const std::u16string kSdkKey = u"SOFTWARE\\Tarvello Ltd.\\Vexo5 SDK";
inline const std::u16string kRunKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The store as the program would open it again (digest checked).
    std::unique_ptr<TovrikSettings> Reopen() const;
    fs::path File() const { return folder / "Tovrik_BR.CFG"; }
    std::string FileBytes() const;
    void WriteFileBytes(const std::string& bytes) const;

    // Plays "middleware installed": the SDK key in both views and the Run key.
    static void InstallMiddleware();
    // Value names of a key in the order they were first written.
    static std::vector<std::string> ValueNames(const std::u16string& path, reg::View view);
    static std::string Value(const std::u16string& path, reg::View view, const std::u16string& name);
    // Every value of the registry folder, for "nothing changed" checks.
    std::string RegistrySnapshot() const;

    // A dialog shown without a modal loop (for checks that never press a
    // successful OK); destroyed at the end of the test.
    SettingsDlg* OpenDialog();

    fs::path root;
    fs::path folder;
    std::unique_ptr<TovrikSettings> store;
    SettingsDlg* dialog = nullptr;
};

// Controls of a window by name.
wxCheckBox* Box(const char* name, wxWindow* parent);
wxTextCtrl* Field(const char* name, wxWindow* parent);
// Ticks or unticks a box and sends its click, as the user would.
void Click(wxCheckBox* box, bool value);
// The page panel (a direct child of the dialog) that holds the named control.
wxWindow* PageOf(const char* controlName, wxWindow* dialog);
// The page that is shown; null when none or several are.
wxWindow* ShownPage(SettingsDlg* dialog);
wxString Header(SettingsDlg* dialog, const char* name);

}  // namespace settingstest
