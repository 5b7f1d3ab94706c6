// The secret key manager: the token's first ten secret keys with their
// label, type, whether they can be changed, and ID; Add and Edit through
// SecretKeyPropertiesDlg, Delete and Delete All, each change on a worker.
// No menu of this product opens it.
#ifndef TOVRIK_MANAGERS_SECRETKEYMANAGERDLG_H
#define TOVRIK_MANAGERS_SECRETKEYMANAGERDLG_H

#include <wx/button.h>
#include <wx/listctrl.h>

#include <functional>
#include <vector>

#include "CertificateRecords.h"
#include "ManagerBase.h"
#include "SecretKeyUsage.h"

class SecretKeyPropertiesDlg;

struct SecretKeyRecord {
    wxString label;
    std::uint32_t keyType = 0xFFFFFFFFu;
    wxString idText;
    std::uint32_t idLength = 0;
    wxString valueText;  // only for a key to be created
    std::uint32_t valueLength = 0;
    CK_BBOOL modifiable = CK_FALSE;
    SecretKeyUsage usage;
};

class SecretKeyManagerDlg : public ManagerBase {
public:
    explicit SecretKeyManagerDlg(const ManagerContext& context);

    // Called by the modal run (wxEVT_INIT_DIALOG).
    void OnInit(wxInitDialogEvent& event);

    std::vector<SecretKeyRecord> Records() const { return records; }
    std::vector<CK_OBJECT_HANDLE> Handles() const { return handles; }
    void EnableButtons(bool enable) override;

protected:
    std::vector<const char*> ChildDialogTitles() const override;

private:
    void OnAdd(wxCommandEvent& event);
    void OnEdit(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnDeleteAll(wxCommandEvent& event);
    void OnListItemSelected(wxListEvent& event);
    void OnListItemDeselected(wxListEvent& event);
    void OnSlotSelected(wxCommandEvent& event);

    // Workers' bodies.
    void AddEntry(SecretKeyRecord key);
    void EditEntry(SecretKeyRecord key, CK_OBJECT_HANDLE handle);
    void DeleteEntry(CK_OBJECT_HANDLE handle);
    void DeleteAllEntry(std::vector<CK_OBJECT_HANDLE> all);
    // Runs body between a pause and a resume; a failure's text is shown.
    void RunWorkerBody(const std::function<void()>& body);

    // Rebuilds records, handles and list from the token.
    CK_RV LoadSecretKeys();
    void FillList();
    // The selected row (record and handle), -1 when none.
    int SelectedIndex() const { return SelectedListRow(list, records.size()); }
    // The listed IDs the properties dialog must not repeat.
    std::vector<wxString> ListedIds() const;

    wxListCtrl* list = nullptr;
    wxButton* addButton = nullptr;
    wxButton* editButton = nullptr;
    wxButton* deleteButton = nullptr;
    wxButton* deleteAllButton = nullptr;

    std::vector<SecretKeyRecord> records;
    std::vector<CK_OBJECT_HANDLE> handles;
};

// Searches the token's secret keys (at most ten) and reads their label,
// ID, type and flags, each text at the length the token reports.
CK_RV LoadSecretKeyRecords(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                           std::vector<SecretKeyRecord>& records,
                           std::vector<CK_OBJECT_HANDLE>& handles);

// The label as the token stores it: UTF-8, cut at a character boundary to
// at most 32 bytes, zero-padded to exactly 32.
Bytes SecretKeyLabelBytes(const wxString& label);

#endif
