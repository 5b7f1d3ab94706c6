// The certificate manager: the token's certificates with their key pairs,
// and the keys no certificate took, in one tree; View, Export, Import,
// Delete, Delete All and Set as Default on it.
//
// Files: CertificateManagerDlg.cpp (window, loading, buttons, re-login),
// CertificateViewExport.cpp, CertificateImport.cpp, CertificateDelete.cpp.
#ifndef TOVRIK_MANAGERS_CERTIFICATEMANAGERDLG_H
#define TOVRIK_MANAGERS_CERTIFICATEMANAGERDLG_H

#include <wx/button.h>
#include <wx/treectrl.h>

#include <functional>
#include <memory>
#include <mutex>

#include "CertificateRecords.h"
#include "ManagerBase.h"
#include "PropagationSignal.h"

class CertificateManagerDlg : public ManagerBase {
public:
    // Test seams: the file dialogs (an empty result is a cancel, with the
    // chosen filter index for the open dialog) and the shared flag writer.
    struct FileChooser {
        std::function<wxString(wxWindow* parent, const wxString& defaultName)> save;
        std::function<wxString(wxWindow* parent, int& filterIndex)> open;
    };

    CertificateManagerDlg(const ManagerContext& context,
                          PropagationSignal::Writer flagWriter = nullptr);
    ~CertificateManagerDlg() override;

    // Called by the main window's modal run (wxEVT_INIT_DIALOG).
    void OnInit(wxInitDialogEvent& event);

    // Records and tree as the last load left them.
    CertificateRecords Records() const;
    bool PropagationResumed() const { return propagation.Resumed(); }

    void SetFileChooser(FileChooser chooser) { fileChooser = std::move(chooser); }
    // The viewer library; by default libtessalin.so in the program folder.
    void SetViewerLibraryPath(const wxString& path) { viewerLibraryPath = path; }

    // Rebuilds records and tree from the token; 0 or the library's result.
    CK_RV LoadCertificateTree();
    void EnableButtons(bool enable) override;

protected:
    std::vector<const char*> ChildDialogTitles() const override;
    void OnClosing() override;
    void OnWorkerFault() override;

private:
    // Handlers of the six buttons and the tree.
    void OnView(wxCommandEvent& event);
    void OnExport(wxCommandEvent& event);
    void OnImport(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnDeleteAll(wxCommandEvent& event);
    void OnSetAsDefault(wxCommandEvent& event);
    void OnTreeSelChanged(wxTreeEvent& event);
    void OnSlotSelected(wxCommandEvent& event);

    // Workers' bodies (CertificateImport.cpp, CertificateDelete.cpp).
    void ImportEntry(int filterIndex, const wxString& path, wxString password);
    void DeleteEntry(TreeRow row);
    void DeleteAllEntry(bool multiple);
    void SetDefaultEntry(int certificateIndex);
    // Parts of DeleteEntry; each returns its sentence of success.
    wxString DeleteCertificate(int certificateIndex);
    wxString DeleteKey(const TreeRow& row);
    // Runs a worker's body with polling paused and the propagation service
    // held; then releases both, turns the buttons on and shows the body's
    // sentence of success, or its failure's text.
    void RunWorkerBody(const std::function<wxString()>& body);
    // The common tail of a worker that changed the token: the tree rebuilt
    // and its last top-level row selected, then RefreshTokenInfoOrRaise.
    void ReloadTreeOrRaise(bool thenDeselect);
    void SelectLastTopLevelRow(bool thenDeselect);

    // Reads the certificate's DER (View, Export).
    Bytes ReadCertificateValue(int certificateIndex, const wxString& failurePrefix);
    // Logs the user in again after an outside dialog.
    void ReLogIn(bool logOutFirst, bool releaseOnTokenGone, const wxString& failurePrefix);
    // Ends a handler that failed or was refused.
    void EndHandler(const wxString& text);

    SelectedRow Selection(TreeRow* row = nullptr) const;
    bool SelectedTreeRow(TreeRow& row) const;
    void BuildTree();
    void ApplyButtons(const ButtonState& state);
    ButtonState CurrentButtons() const;

    wxTreeCtrl* tree = nullptr;
    wxTreeItemId treeRoot;
    wxButton* viewButton = nullptr;
    wxButton* exportButton = nullptr;
    wxButton* importButton = nullptr;
    wxButton* deleteButton = nullptr;
    wxButton* deleteAllButton = nullptr;
    wxButton* setDefaultButton = nullptr;

    // Read and rebuilt by the user-interface thread and one worker at a
    // time, never at once: the buttons and the busy mark keep them apart.
    CertificateRecords records;
    bool certificateSelected = false;
    PropagationSignal propagation;
    FileChooser fileChooser;
    wxString viewerLibraryPath;
};

#endif
