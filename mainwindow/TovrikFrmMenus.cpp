// The menu commands of the main window: Save Details, Settings with the
// certificate propagation program, the language switch, About and Help.
#include <wx/cmdline.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/mimetype.h>
#include <wx/stdpaths.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "AboutDlg.h"
#include "DialogSupport.h"
#include "ErrorTexts.h"
#include "MenuRules.h"
#include "Process.h"
#include "SettingsDlg.h"
#include "SharedMemoryFlag.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"
#include "TraceLog.h"

namespace {

// The language entries and the language name each passes on.
struct LanguageEntry {
    // Holds the address of the id rather than its value, so the id is read when a loop below
    // dereferences it, not when this table is set up.
    const long* id;
    const char* language;
};
// Drives the binding of the handlers and both loops that clear or move the check mark. A further
// language needs a row here and also its own branch in CheckLanguageMenu, which otherwise ticks
// English for it.
const LanguageEntry kLanguageEntries[] = {
    {&TovrikFrm::ID_MNU_ENGLISH, "English"},
    {&TovrikFrm::ID_MNU_PORTUGUESE, "Portuguese"},
    {&TovrikFrm::ID_MNU_BULGARIAN, "Bulgarian"},
    {&TovrikFrm::ID_MNU_SPANISH, "Spanish"},
};

wxString ProgramFolderOf(const AppServices* app)
{
    // A window without an application object still finds its companion files, through the static
    // lookup.
    return app != nullptr ? app->ProgramFolder() : AppServices::ExecutableFolder();
}

// Writes all of data, then closes; errno of the first failure.
int WriteWholeFile(const std::string& path, const std::string& data)
{
    // O_TRUNC empties an existing file at once, so a failure further down leaves it empty or
    // partly written. The 0666 mode is narrowed by the process umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    size_t written = 0;
    while (written < data.size()) {
        // write may take fewer bytes than offered, so each turn continues from the offset reached:
        // with 10000 bytes and 4096 accepted, the next call offers the remaining 5904 starting at
        // byte 4096.
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The code is saved before close, which may overwrite errno. A return of zero sets no
            // errno and would repeat forever, so it is reported as EIO.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return error;
        }
        written += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts as well.
    return ::close(fd) == 0 ? 0 : errno;
}

// Runs the desktop's command for the help file with an argument vector:
// the command registered for ".chm" files, else the default opener.
void OpenHelpFile(const wxString& path)
{
    // The lookup hands over ownership of the object, and gives null when the extension has no
    // registered type.
    std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension("chm"));
    wxString command;
    if (type && type->GetOpenCommand(&command, wxFileType::MessageParameters(path))) {
        // Splitting the command here lets it run without a shell, so spaces or special characters
        // in an argument are not interpreted again.
        const wxArrayString args = wxCmdLineParser::ConvertStringToArgs(command);
        if (!args.empty()) {
            // The vector holds bare pointers, so args has to stay alive until wxExecute has
            // returned.
            std::vector<const wchar_t*> argv;
            for (const wxString& arg : args)
                argv.push_back(arg.wc_str());
            // wxExecute takes no count and finds the end of the arguments by this null.
            argv.push_back(nullptr);
            wxExecute(argv.data(), wxEXEC_ASYNC);
            return;
        }
    }
    // Reached when there is no registered type, no open command, or a command that splits into
    // nothing.
    wxLaunchDefaultApplication(path);
}

}  // namespace

void TovrikFrm::ConnectMenuCommands()
{
    Bind(wxEVT_CLOSE_WINDOW, &TovrikFrm::OnClose, this);
    Bind(wxEVT_MENU, &TovrikFrm::OnExit, this, ID_MNU_EXIT);
    Bind(wxEVT_MENU, &TovrikFrm::OnSaveDetails, this, ID_MNU_SAVE_DETAILS);
    Bind(wxEVT_MENU, &TovrikFrm::OnSettings, this, ID_MNU_SETTINGS);
    Bind(wxEVT_MENU, &TovrikFrm::OnAbout, this, ID_MNU_ABOUT);
    Bind(wxEVT_MENU, &TovrikFrm::OnHelpTopics, this, ID_MNU_HELP_TOPICS);
    Bind(wxEVT_MENU, &TovrikFrm::OnCertificateManager, this, ID_MNU_CERTIFICATE_MANAGER);
    Bind(wxEVT_MENU, &TovrikFrm::OnDataObjectManager, this, ID_MNU_DATA_OBJECT_MANAGER);
    // Stays connected after its entry is removed from the menu.
    Bind(wxEVT_MENU, &TovrikFrm::OnSecretKeyManager, this, ID_MNU_SECRET_KEY_MANAGER);
    Bind(wxEVT_MENU, &OnIgnoreEvent, ID_MNU_LANGUAGE);
    for (const LanguageEntry& entry : kLanguageEntries) {
        // Id and language are copied into the handler, which runs long after these loop locals are
        // gone.
        const long id = *entry.id;
        const wxString language = entry.language;
        Bind(
            wxEVT_MENU,
            [this, id, language](wxCommandEvent& event) {
                if (isBusy)
                    event.Skip();
                // The toolkit toggles a check item before sending the event, so IsChecked gives
                // the state after the click.
                SwitchLanguage(id, language, event.IsChecked());
            },
            id);
    }
}

// --- File > Save Details

void TovrikFrm::OnSaveDetails(wxCommandEvent& event)
{
    if (isBusy || infoList->GetItemCount() == 0)
        event.Skip();
    if (infoList->GetItemCount() == 0)
        return;
    ShowStatus(_("Saving slot and token information . . ."));
    // A pattern such as "*.txt" in the name field only filters on some
    // platforms; this file dialog would save under that very name. A plain
    // name is proposed instead, with the text filter beside it.
    wxFileDialog dialog(this, _("Save Slot and Token Information as"), wxEmptyString,
                        kDetailsFileName, "Text Files (*.txt)|*.txt",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    dialog.Centre(wxBOTH);
    if (dialog.ShowModal() != wxID_OK) {
        ShowStatus(_("Slot and token information was not saved because the operation was "
                     "cancelled."));
        return;
    }
    wxString reason;
    // The reason is filled in only on failure, so it is read only in that branch.
    if (SaveDetailsTo(dialog.GetPath(), reason))
        ShowStatus(_("Slot and token information was saved successfully."));
    else
        ShowStatus(JoinMessages(_("Slot and token information was not saved."), reason));
}

bool TovrikFrm::SaveDetailsTo(const wxString& path, wxString& reason) const
{
    std::vector<std::pair<wxString, wxString>> rows;
    for (long row = 0; row < infoList->GetItemCount(); ++row)
        rows.emplace_back(GetInfoItemText(row, 0), GetInfoItemText(row, 1));
    const std::string text = FormatDetails(rows, CtimeText(std::time(nullptr)));
    const int error = WriteWholeFile(std::string(path.fn_str()), text);
    if (error == 0)
        return true;
    reason = wxString::FromUTF8(std::strerror(error));
    return false;
}

// --- Options > Settings

void TovrikFrm::OnSettings(wxCommandEvent& event)
{
    if (isBusy)
        event.Skip();
    RunSettings([this] {
        // The dialog is destroyed when this callback ends, before RunSettings reads the settings
        // again.
        SettingsDlg dialog(nullptr, settings);
        dialog.ShowModal();
    });
}

void TovrikFrm::RunSettings(const std::function<void()>& showDialog)
{
    // Must be read before the dialog runs. How the dialog was closed is not asked: only the
    // difference between the two snapshots, together with the started mark, decides what happens
    // to the propagation program.
    const CertPropSettings before{settings->GetIsInstallCertificate(),
                                  settings->GetIsRemoveCertificate()};
    showDialog();
    const CertPropSettings after{settings->GetIsInstallCertificate(),
                                 settings->GetIsRemoveCertificate()};
    const CertPropAction action = DecideCertProp(before, after, certPropInfo.started);
    // Whether the running program got the signal is not looked at: it may
    // have ended by itself.
    if (action.sendFlag)
        SetSharedMemoryFlag(kCertPropStopFlag);
    // Tested separately from the stop flag, so one change of settings can lead to both, the stop
    // signal first.
    if (action.start)
        RunCertProp();
}

void TovrikFrm::RunCertProp()
{
    const wxString path = ProgramFolderOf(app) + "/" + kCertPropProgram;
    const tovrik::StartResult started = tovrik::StartProgramThroughSeam(
        std::string(path.fn_str()), CertPropArguments(settings->GetIsRemoveCertificate()));
    // Recorded on failure too, so the next RunSettings decides from the latest attempt and not
    // from an earlier success.
    certPropInfo.started = started.started;
    certPropInfo.pid = started.pid;
    if (started.started) {
        traceLog.Write("TovrikFrm::RunCertProp() - Run certificate propagation... OK", true);
        return;
    }
    traceLog.WriteNumber("TovrikFrm::RunCertProp() - StartProgram Error = ", started.error, "%d",
                         true);
    traceLog.Write("TovrikFrm::RunCertProp() - Run certificate propagation... FAILED", true);
}

// --- Options > Language

void TovrikFrm::CheckLanguageMenu(const wxString& language)
{
    for (const LanguageEntry& entry : kLanguageEntries)
        SafeCheckMenuItem(*entry.id, false);
    // The saved name alone is not enough: with "Spanish" saved but its language file absent, or
    // with no application object, every test fails and English is ticked.
    auto installed = [&](const char* name) {
        return language == name && app != nullptr && app->IsLanguageFileAvailable(name);
    };
    if (installed("Portuguese"))
        SafeCheckMenuItem(ID_MNU_PORTUGUESE, true);
    else if (installed("Bulgarian"))
        SafeCheckMenuItem(ID_MNU_BULGARIAN, true);
    else if (installed("Spanish"))
        SafeCheckMenuItem(ID_MNU_SPANISH, true);
    else
        SafeCheckMenuItem(ID_MNU_ENGLISH, true);
}

void TovrikFrm::SwitchLanguage(long itemId, const wxString& language, bool nowChecked)
{
    if (!nowChecked) {
        // The entry that was already checked: nothing changes.
        settings->SetDefaultLanguage(language);
        // The click has just unticked the entry, so the mark is put back.
        SafeCheckMenuItem(itemId, true);
        return;
    }
    std::vector<long> previouslyChecked;
    for (const LanguageEntry& entry : kLanguageEntries) {
        // The mark is read before the next statement clears it. The clicked entry is left out
        // because the toolkit has already ticked it.
        if (*entry.id != itemId && SafeIsMenuItemChecked(*entry.id))
            previouslyChecked.push_back(*entry.id);
        SafeCheckMenuItem(*entry.id, *entry.id == itemId);
    }
    settings->SetDefaultLanguage(language);
    settings->SaveWithHash();

    const wxString message = wxString::Format(
        "%s\n%s", _("Application needs to restart for the new language settings to take effect."),
        _("Restart application now?"));
    const wxString caption = wxString::Format("Tovrik - %s", _("Language Settings"));
    // The operation check runs only after a Yes, since the condition stops at the first true part.
    const bool restart = ShowMessageBox(message, caption, wxYES_NO | wxICON_QUESTION) == wxID_YES;
    // The new language stays saved and takes effect at the next start.
    if (!restart || RefuseWhileOperating()) {
        // The marks go back to the earlier choice: after English to Spanish and a No, Spanish is
        // unticked and English ticked again.
        SafeCheckMenuItem(itemId, false);
        for (long id : previouslyChecked)
            SafeCheckMenuItem(id, true);
        return;
    }
    Hide();
    settings->SaveWithHash();
    // Polling ends before the clean-up, and the restart comes last, once both are done.
    StopPolling();
    CleanUp();
    if (app != nullptr)
        app->Restart(wxStandardPaths::Get().GetExecutablePath());
}

// --- Help

void TovrikFrm::OnAbout(wxCommandEvent& event)
{
    if (isBusy)
        event.Skip();
    AboutDlg dialog(this);
    dialog.ShowModal();
}

void TovrikFrm::OnHelpTopics(wxCommandEvent& event)
{
    if (isBusy)
        event.Skip();
    ShowHelpTopics();
}

void TovrikFrm::ShowHelpTopics()
{
    // The name follows the language setting, which SwitchLanguage changes even when the restart is
    // declined, so the help language can change before the window's does.
    const wxString path = ProgramFolderOf(app) + "/" + HelpFileName(settings->GetDefaultLanguage());
    // Checked up front because OpenHelpFile returns nothing that would tell of a missing file.
    if (!wxFileName::FileExists(path)) {
        ShowMessageBox(_("Unable to locate the Help file for this application."),
                       wxString::Format("Tovrik - %s", _("Help")), wxOK | wxICON_ERROR);
        return;
    }
    OpenHelpFile(path);
}
