/*
 * Lists the token's data objects and deletes one or all of them. Row k of the list, records[k] and
 * handles[k] describe the same object, so the three are replaced together on the user-interface
 * thread. The button handlers check, ask for confirmation and start a worker; DeleteEntry and
 * DeleteAllEntry then do the token work there and set the buttons again when they end. Polling is
 * paused around the token work, and failures travel as ManagerFailure to the catch block that
 * shows their message.
 */
#include "DataObjectManagerDlg.h"

#include <wx/statusbr.h>

#include "CertificateRecords.h"
#include "CertificateSearch.h"
#include "ErrorTexts.h"
#include "TextConversion.h"
#include "TovrikCryptoki.h"

namespace {

// The order fixes the column numbers that FillList writes to: 0 application, 1 label, 2 object ID,
// 3 type. wxTRANSLATE only marks the titles for the catalogue and leaves them untranslated here.
const ListColumn kColumns[] = {{wxTRANSLATE("Application"), 133},
                               {wxTRANSLATE("Label"), 133},
                               {wxTRANSLATE("Object ID"), 133},
                               {wxTRANSLATE("Type"), 95}};

// The label and the application are UTF-8 texts (one character a byte when
// another program wrote them otherwise); the object identifier is DER, shown
// one character a byte so that what is not text still shows.
enum class FieldKind { Text, Bytes };

// length is what the token reported and buffer is the whole block it wrote into, so the text ends
// at length and not at the end of the buffer.
wxString FieldText(const std::vector<CK_BYTE>& buffer, CK_ULONG length, FieldKind kind)
{
    if (length == 0)
        return _("<NONE>");
    // The reported length may exceed the buffer, for instance when it is the marker for an
    // unavailable attribute. With a 128-byte buffer at most 128 bytes are read.
    const size_t size = std::min<size_t>(length, buffer.size());
    if (kind == FieldKind::Text)
        return LabelFromBytes(buffer.data(), size);
    // ISO 8859-1 maps each of the 256 byte values to one character, so the conversion cannot fail
    // on binary data and 5 bytes give 5 characters.
    return wxString(reinterpret_cast<const char*>(buffer.data()), wxConvISO8859_1, size);
}

// Kept untranslated because a constant at this level is set up before the program has loaded its
// translations. The warning is handed to ConfirmWarning in this form.
const char* const kWarningOne = wxTRANSLATE(
    "Such action can make the application that created this data object to stop working.");
const char* const kWarningMany = wxTRANSLATE(
    "Such action can make the application that created these data objects to stop working.");

}  // namespace

// Both outputs are emptied first and filled only when every object has been read. After a failure
// they are therefore empty, never a mixture of old and new or of different lengths.
CK_RV LoadDataObjectRecords(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                            std::vector<DataObjectRecord>& records,
                            std::vector<CK_OBJECT_HANDLE>& handles)
{
    records.clear();
    handles.clear();
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &dataClass, sizeof dataClass}};
    std::vector<CK_OBJECT_HANDLE> all;
    // FindListedHandles stops at kMaxListedObjects, so at most 10 data objects are read.
    CK_RV rv = FindListedHandles(cryptoki, session, search, 1, all);
    if (rv != CKR_OK)
        return rv;

    std::vector<DataObjectRecord> read;
    for (const CK_OBJECT_HANDLE handle : all) {
        // New zeroed buffers for each object, so no bytes of the previous one can show up in the
        // next.
        std::vector<CK_BYTE> label(128), application(128), objectId(128), value(1000);
        CK_BBOOL isPrivate = CK_FALSE;
        CK_ATTRIBUTE attributes[] = {{CKA_LABEL, label.data(), label.size()},
                                     {CKA_APPLICATION, application.data(), application.size()},
                                     {CKA_OBJECT_ID, objectId.data(), objectId.size()},
                                     {CKA_PRIVATE, &isPrivate, sizeof isPrivate},
                                     {CKA_VALUE, value.data(), value.size()}};
        rv = cryptoki.GetAttributeValue(session, handle, attributes, std::size(attributes));
        // One unreadable object ends the whole load. Skipping it instead would shift the records
        // against their handles.
        if (rv != CKR_OK)
            return rv;
        DataObjectRecord record;
        record.isPublic = isPrivate == CK_FALSE;
        // The library has replaced each ulValueLen with the real length; the indices follow the
        // order of the array above.
        record.label = FieldText(label, attributes[0].ulValueLen, FieldKind::Text);
        record.application = FieldText(application, attributes[1].ulValueLen, FieldKind::Text);
        record.objectId = FieldText(objectId, attributes[2].ulValueLen, FieldKind::Bytes);
        read.push_back(record);
    }
    // Records were appended in the order of the handles, one for each, so equal positions in the
    // two vectors mean the same object.
    records = std::move(read);
    handles = std::move(all);
    return CKR_OK;
}

// Builds the controls and connects the events but does not touch the token; OnInit does that.
DataObjectManagerDlg::DataObjectManagerDlg(const ManagerContext& context)
    : ManagerBase(context, wxTRANSLATE("Data Object Manager"))
{
    BuildCommonControls();
    list = BuildList("ID_LIST_ITEMS", kColumns);
    // Owned by the dialog as their parent window, so the buttons are not deleted by hand.
    deleteButton = new wxButton(this, wxID_ANY, _("Delete"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "ID_BUTTON_DELETE");
    deleteAllButton = new wxButton(this, wxID_ANY, _("Delete All"), wxDefaultPosition,
                                   wxDefaultSize, 0, wxDefaultValidator, "ID_BTN_DELETE_ALL");
    // Both stay off until OnInit has loaded the list. If opening the session or loading fails,
    // nothing there turns them on.
    deleteButton->Disable();
    deleteAllButton->Disable();
    messageLine->SetLabel("Error1");
    LayOut(list, wxSize(498, 186), {deleteButton, deleteAllButton}, 526);

    // wxWidgets sends this event when the dialog is about to be shown, so the session is opened
    // then and not on construction.
    Bind(wxEVT_INIT_DIALOG, &DataObjectManagerDlg::OnInit, this);
    list->Bind(wxEVT_LIST_ITEM_SELECTED, &DataObjectManagerDlg::OnItemSelected, this);
    list->Bind(wxEVT_LIST_ITEM_DESELECTED, &DataObjectManagerDlg::OnItemDeselected, this);
    slotChoice->Bind(wxEVT_CHOICE, &DataObjectManagerDlg::OnSlotSelected, this);
    deleteButton->Bind(wxEVT_BUTTON, &DataObjectManagerDlg::OnDelete, this);
    deleteAllButton->Bind(wxEVT_BUTTON, &DataObjectManagerDlg::OnDeleteAll, this);
}

// The same untranslated titles that OnDelete and OnDeleteAll give to ConfirmWarning. A title
// changed in one place has to change in the other.
std::vector<const char*> DataObjectManagerDlg::ChildDialogTitles() const
{
    return {wxTRANSLATE("Delete Data Object"), wxTRANSLATE("Delete All Data Objects")};
}

void DataObjectManagerDlg::OnWorkerFault()
{
    // As after any failed deletion: no row stays chosen.
    ClearListSelection(list);
}

void DataObjectManagerDlg::OnInit(wxInitDialogEvent&)
{
    try {
        ShowMessage(_("Searching for data objects . . ."));
        PausePolling();
        const CK_RV rv = context.cryptoki->OpenSession(context.slotId, &session);
        if (rv != CKR_OK) {
            // The catch block below only shows the message, so polling has to be resumed before
            // the throw.
            ResumePolling();
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to load data objects."))};
        }
        // There is no else branch because LoadDataObjects has already shown its own failure text.
        // An empty token is not a failure and gets its own sentence.
        if (LoadDataObjects()) {
            if (records.empty()) {
                EnableButtons(false);
                ShowMessage(_("There is no data object found in the token."));
            } else {
                EnableButtons(true);
                ShowMessage(records.size() == 1
                                ? _("There is only 1 data object found in the token.")
                                : wxString::Format(_("There are %d data objects found in the token."),
                                                   static_cast<int>(records.size())));
            }
        }
        if (context.statusBar != nullptr)
            context.statusBar->SetStatusText(_("Data Object Manager is currently active . . ."), 1);
        ResumePolling();
    } catch (const ManagerFailure& failure) {
        ShowMessage(failure.message);
    }
}

// Runs on the user-interface thread from OnInit and on a worker from the delete entries. The token
// is therefore read into local vectors, and the members the handlers use change only inside
// RunOnUi.
bool DataObjectManagerDlg::LoadDataObjects()
{
    std::vector<DataObjectRecord> loaded;
    std::vector<CK_OBJECT_HANDLE> loadedHandles;
    CK_RV rv = context.cryptoki->RefreshTokenFlag(context.slotId);
    // Skipped when the token flag could not be refreshed; rv then still holds that first error for
    // the message below.
    if (rv == CKR_OK)
        rv = LoadDataObjectRecords(*context.cryptoki, session, loaded, loadedHandles);
    // The lambda refers to local vectors and moves them away, so it must have finished before this
    // method returns. It also runs after a failure: the vectors are empty then, and the list is
    // cleared so that no outdated rows remain.
    RunOnUi([&] {
        records = std::move(loaded);
        handles = std::move(loadedHandles);
        FillList();
    });
    // Shows the error here, so callers need only the result. DeleteEntry follows it with a message
    // of its own.
    if (rv != CKR_OK) {
        ShowMessage(GetCryptokiErrorText(rv, _("Failed to load data objects.")));
        return false;
    }
    return true;
}

void DataObjectManagerDlg::FillList()
{
    // Removing the old rows also drops the selection, so SelectedIndex cannot point at a record
    // that has been replaced.
    list->DeleteAllItems();
    for (size_t k = 0; k < records.size(); ++k) {
        const DataObjectRecord& record = records[k];
        // Inserting at k, the current end of the list, keeps the row number equal to the index in
        // records and handles. OnDelete relies on this when it uses the selected row to pick a
        // handle.
        const long row = list->InsertItem(static_cast<long>(k), record.application);
        list->SetItem(row, 1, record.label);
        list->SetItem(row, 2, record.objectId);
        list->SetItem(row, 3, record.isPublic ? _("Public") : _("Private"));
    }
    if (records.empty())
        return;
    // Only the three columns with texts from the token are passed for fitting; the type column is
    // left out.
    FitColumns(list, kColumns, {0, 1, 2});
}

// Workers call this too, hence RunOnUi. The selection is read inside the lambda, at the moment the
// buttons are set: with enable true and no row selected, Delete All comes on and Delete stays off.
void DataObjectManagerDlg::EnableButtons(bool enable)
{
    RunOnUi([this, enable] {
        deleteButton->Enable(enable && SelectedIndex() >= 0);
        deleteAllButton->Enable(enable);
    });
}

void DataObjectManagerDlg::OnItemSelected(wxListEvent&)
{
    ShowMessage(wxEmptyString);
    // While a worker runs the buttons stay off; its end sets them.
    if (!IsWorking())
        deleteButton->Enable();
}

void DataObjectManagerDlg::OnItemDeselected(wxListEvent&)
{
    deleteButton->Disable();
}

void DataObjectManagerDlg::OnSlotSelected(wxCommandEvent&)
{
    // The result can be dropped because LoadDataObjects shows its own failure message.
    ReloadWhenIdle([this] { LoadDataObjects(); });
}

void DataObjectManagerDlg::OnDelete(wxCommandEvent&)
{
    // One worker at a time: a click that arrives while one is running is ignored.
    if (IsWorking())
        return;
    try {
        const int selected = SelectedIndex();
        // The index is checked before handles is accessed; a negative value means that no row is
        // selected.
        if (records.empty() || selected < 0)
            throw ManagerFailure{JoinMessages(_("There is no data object to be deleted."), "")};
        // The handle is fixed now: a later selection does not redirect it.
        const CK_OBJECT_HANDLE handle = handles[selected];
        // Off before the confirmation opens, and from then on each way out has to turn the buttons
        // on again: the cancel and the failed start here, otherwise DeleteEntry.
        EnableButtons(false);
        ShowMessage(_("Preparing to delete the data object . . ."));
        if (!ConfirmWarning(this, wxTRANSLATE("Delete Data Object"), kWarningOne)) {
            EnableButtons(true);
            throw ManagerFailure{JoinMessages(
                _("The data object has not been deleted because the operation was cancelled."),
                "")};
        }
        const wxString failed = _("Failed to delete the data object.");
        // The handle is captured by value because this method returns while the worker is still
        // running.
        const wxThreadError error = StartWorker([this, handle] { DeleteEntry(handle); }, failed);
        // The worker never ran, so DeleteEntry will not restore the buttons and it is done here.
        if (error != wxTHREAD_NO_ERROR) {
            EnableButtons(true);
            throw ManagerFailure{GetThreadErrorText(error, failed)};
        }
    } catch (const ManagerFailure& failure) {
        ShowMessage(failure.message);
    }
}

void DataObjectManagerDlg::OnDeleteAll(wxCommandEvent&)
{
    if (IsWorking())
        return;
    try {
        if (list->GetItemCount() == 0) {
            ShowMessage(_("There is no data object to be deleted."));
            return;
        }
        // Fixed once, so the wording of the later messages and of the warning agrees on one or
        // many.
        const bool one = list->GetItemCount() == 1;
        ShowMessage(one ? _("Preparing to delete the data object . . .")
                        : _("Preparing to delete all data objects . . ."));
        EnableButtons(false);
        if (!ConfirmWarning(this, wxTRANSLATE("Delete All Data Objects"),
                            one ? kWarningOne : kWarningMany)) {
            // A cancelled Delete All leaves no sentence behind.
            EnableButtons(true);
            ShowMessage(wxEmptyString);
            return;
        }
        ShowMessage(one ? _("Deleting the data object . . .") : _("Deleting all data objects . . ."));
        const wxString failed = _("Failed to delete all data objects.");
        const wxThreadError error = StartWorker([this] { DeleteAllEntry(); }, failed);
        // As in OnDelete, a worker that did not start cannot turn the buttons back on.
        if (error != wxTHREAD_NO_ERROR) {
            EnableButtons(true);
            throw ManagerFailure{GetThreadErrorText(error, failed)};
        }
    } catch (const ManagerFailure& failure) {
        ShowMessage(failure.message);
    }
}

// Runs on the worker. Polling is paused before the try block and resumed after it, so the success
// path and the catch path share one resume; a return in between would leave polling paused.
void DataObjectManagerDlg::DeleteEntry(CK_OBJECT_HANDLE handle)
{
    PausePolling();
    try {
        ShowMessage(_("Deleting the data object . . ."));
        CK_RV rv = context.cryptoki->DestroyObject(session, handle);
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to delete the data object."))};
        ShowMessage(_("Refreshing data object list . . ."));
        // The object is already gone at this point, so the message says that only the refresh
        // failed. It replaces the text LoadDataObjects has just shown.
        if (!LoadDataObjects())
            throw ManagerFailure{JoinMessages(_("The data object has been deleted successfully but "
                                                "failed to refresh data object list."),
                                              "")};
        RefreshTokenInfoOrRaise();
        // Comes after the list was rebuilt without a selection, so Delete stays off until a row is
        // chosen.
        EnableButtons(true);
        ShowMessage(_("The data object has been deleted successfully."));
    } catch (const ManagerFailure& failure) {
        // Cleared before EnableButtons, which looks at the selection: in the other order Delete
        // would come on for the row whose deletion has just failed.
        ClearListSelection(list);
        EnableButtons(true);
        ShowMessage(failure.message);
    }
    ResumePolling();
}

// Runs on the worker and destroys the listed objects one after another, stopping at the first
// error. Objects deleted before that error stay deleted.
void DataObjectManagerDlg::DeleteAllEntry()
{
    PausePolling();
    try {
        // The reload in the failure branch replaces handles while this loop is walking over it, so
        // the loop must be left right after it, as the throw does.
        for (const CK_OBJECT_HANDLE handle : handles) {
            const CK_RV rv = context.cryptoki->DestroyObject(session, handle);
            if (rv != CKR_OK) {
                // Show what is left on the token.
                LoadDataObjects();
                // Thrown after the reload so that this message comes last and replaces what
                // LoadDataObjects may have shown.
                throw ManagerFailure{
                    GetCryptokiErrorText(rv, _("Failed to delete all data objects."))};
            }
        }
        // Every listed handle has been destroyed, so the lists are emptied without reading the
        // token again. This happens on the user-interface thread, where the handlers read them.
        RunOnUi([this] {
            records.clear();
            handles.clear();
            FillList();
        });
        RefreshTokenInfoOrRaise();
        EnableButtons(true);
        ShowMessage(_("All data objects have been deleted successfully."));
    } catch (const ManagerFailure& failure) {
        EnableButtons(true);
        ShowMessage(failure.message);
    }
    // Reached after success and after a ManagerFailure alike, matching the pause at the top.
    ResumePolling();
}
