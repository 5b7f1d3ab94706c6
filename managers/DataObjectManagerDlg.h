// The data object manager: the first ten data objects of the token with
// their application, label, object identifier and visibility; Delete and
// Delete All, each on a worker after a confirmation.
#ifndef TOVRIK_MANAGERS_DATAOBJECTMANAGERDLG_H
#define TOVRIK_MANAGERS_DATAOBJECTMANAGERDLG_H

#include <wx/button.h>
#include <wx/listctrl.h>

#include <vector>

#include "ManagerBase.h"

struct DataObjectRecord {
    bool isPublic = false;
    wxString application;  // each text: the translated "<NONE>" when empty
    wxString objectId;
    wxString label;
};

class DataObjectManagerDlg : public ManagerBase {
public:
    explicit DataObjectManagerDlg(const ManagerContext& context);

    // Called by the main window's modal run (wxEVT_INIT_DIALOG).
    void OnInit(wxInitDialogEvent& event);

    std::vector<DataObjectRecord> Records() const { return records; }
    std::vector<CK_OBJECT_HANDLE> Handles() const { return handles; }
    void EnableButtons(bool enable) override;

protected:
    std::vector<const char*> ChildDialogTitles() const override;
    void OnWorkerFault() override;

private:
    void OnItemSelected(wxListEvent& event);
    void OnItemDeselected(wxListEvent& event);
    void OnSlotSelected(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnDeleteAll(wxCommandEvent& event);

    // Reads the records and fills the list; false (its text shown) on a
    // failure.
    bool LoadDataObjects();
    // The selected row (record and handle), -1 when none.
    int SelectedIndex() const { return SelectedListRow(list, handles.size()); }
    void FillList();
    void DeleteEntry(CK_OBJECT_HANDLE handle);
    void DeleteAllEntry();

    wxListCtrl* list = nullptr;
    wxButton* deleteButton = nullptr;
    wxButton* deleteAllButton = nullptr;

    // Row k is record k and handle k. Rebuilt by the user-interface thread
    // or the one worker, never both: the busy mark keeps them apart.
    std::vector<DataObjectRecord> records;
    std::vector<CK_OBJECT_HANDLE> handles;
};

// Searches the data objects (at most ten) and reads their fields at the
// fixed sizes the listing allows; a field longer than those fails the read
// (CKR_BUFFER_TOO_SMALL). Records are cleared on a failure.
CK_RV LoadDataObjectRecords(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                            std::vector<DataObjectRecord>& records,
                            std::vector<CK_OBJECT_HANDLE>& handles);

#endif
