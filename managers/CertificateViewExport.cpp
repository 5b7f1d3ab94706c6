// View (through the viewer library) and Export (to a DER file) of the
// selected certificate. Both run on the user-interface thread and keep
// polling paused while the outside window or the file dialog is open.
#include <wx/dynlib.h>
#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/utils.h>

#include "CertificateManagerDlg.h"
#include "CertificateSearch.h"
#include "ErrorTexts.h"
#include "MessageBoxDlg.h"
#include "viewer/ViewerInterface.h"

namespace {

// The viewer's answer, or a failure text with no answer.
struct ViewerOutcome {
    // Set just before the window is shown. While it is false, result has no meaning.
    bool started = false;
    uint32_t result = 0;
};

// The library is unloaded when viewer goes out of scope, so the function pointers in list must not
// outlive this call. Only the plain result value is returned.
ViewerOutcome RunViewer(const wxString& libraryPath, const Bytes& der,
                        const std::function<void()>& beforeShow)
{
    ViewerOutcome outcome;
    // By absolute path only: a bare name would let the loader search
    // other folders.
    wxDynamicLibrary viewer;
    // Asking HasSymbol first keeps GetSymbol from logging an error for a library without the entry
    // point.
    if (!viewer.Load(libraryPath, wxDL_DEFAULT | wxDL_QUIET) ||
        !viewer.HasSymbol("GetFunctionList"))
        return outcome;
    auto getFunctionList =
        reinterpret_cast<ViewerGetFunctionList>(viewer.GetSymbol("GetFunctionList"));
    ViewerFunctionList list{};
    getFunctionList(&list);
    // list starts zeroed, so an entry the library does not fill stays null and is caught here. A
    // non-zero answer from initialise counts as a failure.
    if (list.initialise == nullptr || list.showCertificate == nullptr || list.initialise() != 0)
        return outcome;
    // Called only after the library is ready, so the caller's "window is active" text does not
    // appear when loading fails.
    beforeShow();
    outcome.started = true;
    outcome.result = list.showCertificate(1, der.data(), static_cast<uint32_t>(der.size()));
    return outcome;
}

wxString ChooseSaveFile(wxWindow* parent, const wxString& defaultName)
{
    wxFileDialog dialog(parent, _("Export Certificate"), wxEmptyString, defaultName,
                        _("Certificate Files (*.cer)|*.cer"), wxFD_SAVE);
    // An empty path stands for a cancelled dialog; OnExport tests for it.
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

}  // namespace

// Signals propagation before it throws, because the catch block of OnExport does not do so. Any
// throw added after Signal(false) in OnExport must do the same.
Bytes CertificateManagerDlg::ReadCertificateValue(int certificateIndex,
                                                  const wxString& failurePrefix)
{
    Bytes der;
    const CK_RV rv = ReadAttribute(*context.cryptoki, session,
                                   records.certificateHandles.at(certificateIndex), CKA_VALUE, der);
    if (rv != CKR_OK) {
        propagation.Signal(true);
        throw ManagerFailure{GetCryptokiErrorText(rv, failurePrefix)};
    }
    return der;
}

void CertificateManagerDlg::OnView(wxCommandEvent&)
{
    if (IsWorking())
        return;
    EnableButtons(false);
    const wxString failed = _("Failed to load certificate details.");
    // Tells the catch block whether polling still has to be resumed. It changes together with each
    // pause and resume, so a failure neither leaves polling paused nor resumes it twice.
    bool paused = false;
    try {
        // Starts as a non-certificate row with index -1, so it cannot pass the test below unless
        // SelectedTreeRow fills in a certificate.
        TreeRow row{TreeRow::Kind::PublicKey, false, -1, wxString()};
        if (!SelectedTreeRow(row) || row.kind != TreeRow::Kind::Certificate)
            throw ManagerFailure{JoinMessages(_("Please select a certificate to be viewed."), "")};
        ShowMessage(_("Loading certificate details . . ."));
        propagation.Signal(false);
        PausePolling();
        paused = true;

        const Bytes der = ReadCertificateValue(row.recordIndex, failed);
        // A successful read can still give no bytes, and the viewer is not started with an empty
        // certificate.
        if (der.empty()) {
            propagation.Signal(true);
            throw ManagerFailure{GetCertificateErrorText(CERTERR_INVALID_CERTIFICATE_DATA, failed)};
        }
        const ViewerOutcome outcome = RunViewer(viewerLibraryPath, der, [this] {
            ShowMessage(_("Certificate Details window is currently active."));
        });
        if (!outcome.started)
            throw ManagerFailure{JoinMessages(failed, "")};
        // Closing and cancelling the viewer are both normal ends. Another result is shown with its
        // code but does not throw, so the login and the buttons are still restored below.
        if (outcome.result == 0 || outcome.result == VIEWER_RESULT_CANCELLED)
            ShowMessage(_("Certificate Details window has been closed."));
        else
            ShowMessage(AppendErrorCode(failed, outcome.result, "CryptUIDlgViewCertificate"));

        // The viewer may have changed the token's login state.
        ReLogIn(true, false, failed);
        propagation.Signal(true);
        ResumePolling();
        paused = false;
        EnableButtons(true);
    } catch (const ManagerFailure& failure) {
        if (paused)
            ResumePolling();
        propagation.Signal(true);
        EndHandler(failure.message);
    }
}

void CertificateManagerDlg::OnExport(wxCommandEvent&)
{
    if (IsWorking())
        return;
    EnableButtons(false);
    const wxString failed = _("Failed to export the certificate.");
    bool paused = false;
    try {
        TreeRow row{TreeRow::Kind::PublicKey, false, -1, wxString()};
        if (!SelectedTreeRow(row) || row.kind != TreeRow::Kind::Certificate)
            throw ManagerFailure{
                JoinMessages(_("Please select a certificate to be exported."), "")};
        ShowMessage(_("Preparing to export the certificate . . ."));
        // Built from the subject text the tree shows, with the characters a file name forbids
        // replaced.
        const wxString defaultName =
            GetExportFileName(records.certificates.at(row.recordIndex).subjectText, ".cer");

        PausePolling();
        paused = true;
        // A chooser set in fileChooser.save takes the place of the dialog; it too has to return an
        // empty path for a cancel.
        const wxString path = fileChooser.save ? fileChooser.save(this, defaultName)
                                               : ChooseSaveFile(this, defaultName);
        // Runs before the path is tested, so the login is restored after a cancelled dialog too.
        ReLogIn(false, true, failed);
        if (path.empty())
            throw ManagerFailure{JoinMessages(
                _("Certificate has not been exported because the operation was cancelled."), "")};
        ResumePolling();
        paused = false;
        // Polling is active for at least this quarter of a second between the pause for the dialog
        // and the pause for the read.
        wxMilliSleep(250);

        ShowMessage(_("Exporting the certificate . . ."));
        propagation.Signal(false);
        PausePolling();
        paused = true;
        const Bytes der = ReadCertificateValue(row.recordIndex, failed);
        // The checks run from left to right: an empty certificate creates no file, and Close is
        // part of the test because a write error can surface only there. Create replaces an
        // existing file of that name.
        wxFile file;
        // A file that cannot be written whole must not be reported as
        // exported.
        if (der.empty() || !file.Create(path, true, wxS_DEFAULT) ||
            file.Write(der.data(), der.size()) != der.size() || !file.Close()) {
            propagation.Signal(true);
            throw ManagerFailure{JoinMessages(failed, "")};
        }
        propagation.Signal(true);
        const wxString done = _("Certificate has been exported successfully.");
        ShowMessage(done);
        // Resumed before the message box opens, so polling is not held up until the user closes
        // it.
        ResumePolling();
        paused = false;

        MessageBoxDlg box(this, _("Export Certificate"),
                          wxString::Format("%s\n%s %s", done,
                                           _("Complete path to exported certificate:"), path),
                          false);
        box.ShowModal();
        EnableButtons(true);
    } catch (const ManagerFailure& failure) {
        // Failures before the first pause, such as no certificate being selected, arrive here with
        // polling still running.
        if (paused)
            ResumePolling();
        EndHandler(failure.message);
    }
}
