// Import of a certificate file: the handler asks for the file and, for PFX
// and P12, its password; the worker hands PFX and P12 files to the token's
// own loader and reads the other kinds itself.
#include <wx/filedlg.h>
#include <wx/utils.h>

#include "CertificateFileReader.h"
#include "CertificateManagerDlg.h"
#include "ErrorTexts.h"
#include "LogInDlg.h"
#include "RegularFile.h"
#include "SecretText.h"
#include "TextConversion.h"
#include "TovrikCryptoki.h"

namespace {

using tovrik::files::CheckRegularFile;
using tovrik::files::RegularFileStatus;

// The filters of the open dialog, in order; the chosen one decides how the
// file is read, whatever its name says.
enum ImportKind { kPfx = 0, kP12 = 1, kCer = 2, kP7b = 3, kP7c = 4 };

bool TakesPassword(int kind)
{
    return kind == kPfx || kind == kP12;
}

wxString ChooseOpenFile(wxWindow* parent, int& filterIndex)
{
    wxFileDialog dialog(parent, _("Import Certificate"), wxEmptyString, wxEmptyString,
                        _("PFX Files (*.pfx)|*.pfx|P12 Files (*.p12)|*.p12|Certificate Files "
                          "(*.cer)|*.cer|P7B Files (*.p7b)|*.p7b|P7C Files (*.p7c)|*.p7c"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK)
        return wxString();
    filterIndex = dialog.GetFilterIndex();
    return dialog.GetPath();
}

// Results of an import that have a certificate sentence of their own.
bool IsCertificateResult(unsigned long result)
{
    return result == CKR_DATA_INVALID || result == CKR_DEVICE_MEMORY ||
           (result >= CERTERR_CERTIFICATE_NOT_FOUND && result <= CERTERR_CANNOT_OPEN_FILE);
}

}  // namespace

void CertificateManagerDlg::OnImport(wxCommandEvent&)
{
    if (IsWorking())
        return;
    const wxString failed = _("Failed to import the certificate.");
    const wxString cancelled =
        JoinMessages(_("No certificate has been imported because the operation was cancelled."), "");
    EnableButtons(false);
    ShowMessage(_("Preparing to import a certificate . . ."));
    bool paused = false;
    wxString password;
    try {
        PausePolling();
        paused = true;
        int kind = kPfx;
        const wxString path =
            fileChooser.open ? fileChooser.open(this, kind) : ChooseOpenFile(this, kind);
        ReLogIn(false, true, failed);
        if (path.empty())
            throw ManagerFailure{cancelled};
        ResumePolling();
        paused = false;
        wxMilliSleep(250);

        // On this thread a FIFO or a device would hold the whole window: it
        // is refused before anything is read, and so is a file no
        // certificate file comes near in size.
        switch (CheckRegularFile(path.utf8_string(), kMaxCertificateFileBytes)) {
        case RegularFileStatus::Ok:
            break;
        case RegularFileStatus::CannotOpen:
            throw ManagerFailure{GetCertificateErrorText(CERTERR_CANNOT_OPEN_FILE, failed)};
        case RegularFileStatus::TooLarge:
            throw ManagerFailure{GetCertificateErrorText(CERTERR_INVALID_FILE_ATTRIBUTES, failed)};
        }
        if (TakesPassword(kind)) {
            // The loader reads a terminated path from a fixed buffer: a path
            // that does not fit would name another file.
            unsigned char buffer[TVL_PATH_BUFFER_SIZE];
            if (!PathToFileNameBuffer(DoubleBackslashes(path), buffer, sizeof buffer))
                throw ManagerFailure{JoinMessages(failed, _("The path of the file is too long."))};
            // The manager as parent: closing the manager by its caption then
            // closes the prompt first.
            LogInDlg prompt(this, LogInDlg::FilePassword, _("P12/PFX Password Required"),
                            _("Please enter the password used to protect the certificate."),
                            TVL_PASSWORD_BUFFER_SIZE, wxEmptyString);
            prompt.ShowError(wxEmptyString);
            const bool entered = prompt.ShowModal() == wxID_OK;
            password = prompt.value;
            WipeText(prompt.value);
            if (!entered)
                throw ManagerFailure{cancelled};
        }
        // The worker's copy moves into ImportEntry, which wipes it; this one
        // is wiped below.
        StartOrRaise([this, kind, path, password]() mutable {
            ImportEntry(kind, path, std::move(password));
        }, failed);
        WipeText(password);
    } catch (const ManagerFailure& failure) {
        WipeText(password);
        if (paused)
            ResumePolling();
        EndHandler(failure.message);
    }
}

void CertificateManagerDlg::ImportEntry(int kind, const wxString& path, wxString password)
{
    // Wiped on every road out, an exception's included.
    struct Wipe {
        wxString& text;
        ~Wipe() { WipeText(text); }
    } wipe{password};
    RunWorkerBody([&] {
        const wxString failed = _("Failed to import the certificate.");
        EnableButtons(false);
        ShowMessage(_("Importing the certificate . . ."));

        TovrikCryptoki& cryptoki = *context.cryptoki;
        unsigned long result;
        if (TakesPassword(kind))
            result = cryptoki.LoadCertificate(session, DoubleBackslashes(path), password);
        else
            result = ImportCertificateFile(
                cryptoki, session, path,
                kind == kCer ? CertificateFileKind::Single : CertificateFileKind::Bundle);
        WipeText(password);
        if (result != CKR_OK)
            throw ManagerFailure{IsCertificateResult(result)
                                     ? GetCertificateErrorText(result, failed)
                                     : GetCryptokiErrorText(result, failed)};

        ReloadTreeOrRaise(false);
        RefreshTokenInfoOrRaise();
        return _("Certificate has been imported successfully.");
    });
}
