/*
 * Gives each test a throwaway directory under /tmp with a settings folder and a registry folder in
 * it, opens a settings store over them and takes everything down afterwards. Some helpers go
 * through the registry layer, while the byte and snapshot helpers read the files on disk directly,
 * so a test can compare what was stored with what the store reports. The free functions look
 * controls up by name below a given window and reproduce a user's click. SetUp has to run first,
 * because the paths, the store and the dialog over that store all hang on the directory it makes.
 */
#include "SettingsGuiSupport.h"

#include <wx/panel.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace settingstest {

void SettingsDialogTest::SetUp()
{
    // mkdtemp fills in the X's in place, so the pattern must be a writable array and root can be
    // taken from it only after the call.
    char pattern[] = "/tmp/tovrik-settingsdlg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    folder = root / "tovrik";
    // Set before the store is constructed, so the store cannot touch the registry ahead of the
    // redirect.
    setenv("TOVRIK_REGISTRY_DIR", (root / "registry").c_str(), 1);
    store = std::make_unique<TovrikSettings>(wxString::FromUTF8(folder.string()),
                                             wxString::FromUTF8(kFakeExecutable));
    ASSERT_FALSE(store->GetFilePath().empty());
}

void SettingsDialogTest::TearDown()
{
    if (dialog)
        dialog->Destroy();
    dialog = nullptr;
    // The condition never becomes true, so only the second argument ends the wait. The store is
    // reset afterwards because the dialog, whose deletion Destroy only queues, was built on its
    // raw pointer.
    guitest::RunUntil([] { return false; }, 10);   // let the toolkit destroy it
    store.reset();
    unsetenv("TOVRIK_REGISTRY_DIR");
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::unique_ptr<TovrikSettings> SettingsDialogTest::Reopen() const
{
    return std::make_unique<TovrikSettings>(wxString::FromUTF8(folder.string()),
                                            wxString::FromUTF8(kFakeExecutable));
}

std::string SettingsDialogTest::FileBytes() const
{
    std::ifstream in(File(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void SettingsDialogTest::WriteFileBytes(const std::string& bytes) const
{
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the caller goes on to open it.
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << bytes;
}

void SettingsDialogTest::InstallMiddleware()
{
    for (reg::View view : {reg::View::Wow64_32, reg::View::Wow64_64}) {
        reg::Key key;
        ASSERT_EQ(reg::CreateKey(reg::Hive::LocalMachine, kSdkKey, view, key), reg::ERROR_SUCCESS);
    }
    reg::Key run;
    ASSERT_EQ(reg::CreateKey(reg::Hive::LocalMachine, kRunKey, reg::View::Default, run),
              reg::ERROR_SUCCESS);
}

std::vector<std::string> SettingsDialogTest::ValueNames(const std::u16string& path, reg::View view)
{
    std::vector<std::string> names;
    reg::Key key;
    if (reg::OpenKey(reg::Hive::LocalMachine, path, view, key) != reg::ERROR_SUCCESS)
        return names;
    std::vector<std::u16string> wide;
    reg::EnumValues(key, wide);
    for (const std::u16string& name : wide)
        names.emplace_back(name.begin(), name.end());   // the names are ASCII
    return names;
}

std::string SettingsDialogTest::Value(const std::u16string& path, reg::View view,
                                      const std::u16string& name)
{
    reg::Key key;
    // An absent key and an unreadable value give the same text, so a check against it cannot tell
    // the two apart.
    if (reg::OpenKey(reg::Hive::LocalMachine, path, view, key) != reg::ERROR_SUCCESS)
        return "<missing>";
    std::string text;
    if (reg::GetString(key, name, text) != reg::ERROR_SUCCESS)
        return "<missing>";
    return text;
}

std::string SettingsDialogTest::RegistrySnapshot() const
{
    std::string all;
    std::error_code ignored;
    if (!fs::exists(root / "registry"))
        return all;
    for (const auto& entry : fs::recursive_directory_iterator(root / "registry", ignored)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // The path goes in beside the bytes, so an added, removed or renamed file changes the
        // snapshot as well as an edited one.
        all += entry.path().string() + "\n" + bytes.str() + "\n";
    }
    return all;
}

SettingsDlg* SettingsDialogTest::OpenDialog()
{
    dialog = new SettingsDlg(nullptr, store.get());
    dialog->Show();
    return dialog;
}

wxCheckBox* Box(const char* name, wxWindow* parent)
{
    return guitest::FindControl<wxCheckBox>(name, parent);
}

wxTextCtrl* Field(const char* name, wxWindow* parent)
{
    return guitest::FindControl<wxTextCtrl>(name, parent);
}

void Click(wxCheckBox* box, bool value)
{
    // ASSERT_NE leaves only this function: with a missing box the test is marked failed, but the
    // caller runs on.
    ASSERT_NE(box, nullptr);
    // SetValue changes the tick without raising an event, so the page's handlers run only because
    // the click is built and sent below.
    box->SetValue(value);
    wxCommandEvent click(wxEVT_CHECKBOX, box->GetId());
    click.SetEventObject(box);
    click.SetInt(value ? 1 : 0);
    box->HandleWindowEvent(click);
}

wxWindow* PageOf(const char* controlName, wxWindow* dialog)
{
    wxWindow* control = guitest::FindNamedWindow(controlName, dialog);
    // Climbs until the parent is the dialog. The result is null when no control has the name, and
    // also when the climb runs out of parents without meeting the dialog.
    while (control && control->GetParent() != dialog)
        control = control->GetParent();
    return control;
}

wxWindow* ShownPage(SettingsDlg* dialog)
{
    wxWindow* shown = nullptr;
    for (wxWindow* child : dialog->GetChildren()) {
        if (!dynamic_cast<wxPanel*>(child) || !child->IsShown())
            continue;
        if (shown)
            return nullptr;
        shown = child;
    }
    return shown;
}

wxString Header(SettingsDlg* dialog, const char* name)
{
    wxWindow* label = guitest::FindNamedWindow(name, dialog);
    return label ? label->GetLabel() : wxString();
}

}  // namespace settingstest
