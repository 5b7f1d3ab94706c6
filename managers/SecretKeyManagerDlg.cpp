/*
 * Runs the list, buttons and workers through which a token's secret keys are shown, created,
 * edited and destroyed. The handlers check the selection, ask the user through a dialog or a
 * warning, and hand copies of what is needed to StartOrRaise. The worker bodies then talk to the
 * token inside RunWorkerBody, which turns a ManagerFailure into a message. Records and handles are
 * replaced through RunOnUi and stay parallel, so one row index serves both. After an add, an edit
 * or a single delete the list is reloaded from the token, while Delete All empties it directly.
 */
#include "SecretKeyManagerDlg.h"

#include <wx/statusbr.h>

#include <openssl/crypto.h>

#include "CertificateSearch.h"
#include "ErrorTexts.h"
#include "SecretKeyPropertiesDlg.h"
#include "SecretKeyRules.h"
#include "TextConversion.h"
#include "TovrikCryptoki.h"

namespace {

// FillList writes its cells by position, 0 to 3, so reordering these columns means changing its
// SetItem calls and the {0, 3} it passes to FitColumns.
const ListColumn kColumns[] = {{wxTRANSLATE("Label"), 150},
                               {wxTRANSLATE("Type"), 50},
                               {wxTRANSLATE("Modifiable"), 80},
                               {wxTRANSLATE("Secret Key ID"), 214}};

struct ButtonInfo {
    const char* name;
    const char* label;
};
// The order must match the slots array in the constructor, which pairs entries and button members
// by index. wxTRANSLATE only marks a text for the catalogue; Tr looks it up when the buttons are
// built, in the language then in force.
const ButtonInfo kButtons[] = {{"ID_BUTTON_ADD", wxTRANSLATE("Add")},
                               {"ID_BUTTON_EDIT", wxTRANSLATE("Edit")},
                               {"ID_BUTTON_DELETE", wxTRANSLATE("Delete")},
                               {"ID_BUTTON_DELETEALL", wxTRANSLATE("Delete All")}};

wxString Tr(const char* text)
{
    return wxGetTranslation(text);
}

// Text up to the first zero byte (this manager pads its labels with zeros).
wxString LabelText(const Bytes& bytes)
{
    // Without a zero byte find returns the end, so a label that fills its whole field is taken
    // complete. The bytes 'A', 'B', 0, 0 give a length of 2.
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    return LabelFromBytes(bytes.data(), static_cast<size_t>(end - bytes.begin()));
}

const char* const kWarningOne = wxTRANSLATE(
    "Such action can make the application that created this secret key to stop working.");
const char* const kWarningMany = wxTRANSLATE(
    "Such action can make the application that created these secret keys to stop working.");

}  // namespace

Bytes SecretKeyLabelBytes(const wxString& label)
{
    // The buffer starts as zeros, and these are the padding: a label of five bytes leaves 27 zeros
    // behind it, where LabelText stops when the label is read back.
    Bytes bytes(kSecretKeyLabelBytes, 0);
    TextToUtf8Buffer(Utf8Prefix(label, kSecretKeyLabelBytes), bytes.data(), bytes.size());
    return bytes;
}

// Both vectors are cleared first and filled only after the last key was read, so an error code
// always comes with two empty vectors. One key that cannot be read fails the whole load. On
// success records[i] and handles[i] describe the same key.
CK_RV LoadSecretKeyRecords(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                           std::vector<SecretKeyRecord>& records,
                           std::vector<CK_OBJECT_HANDLE>& handles)
{
    records.clear();
    handles.clear();
    CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
    CK_BBOOL onToken = CK_TRUE;
    // CKA_TOKEN restricts the search to keys stored on the token; a secret key that lives only in
    // a session does not match.
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                             {CKA_TOKEN, &onToken, sizeof onToken}};
    std::vector<CK_OBJECT_HANDLE> all;
    CK_RV rv = FindListedHandles(cryptoki, session, search, 2, all);
    if (rv != CKR_OK)
        return rv;

    std::vector<SecretKeyRecord> read;
    for (const CK_OBJECT_HANDLE handle : all) {
        SecretKeyRecord key;
        CK_KEY_TYPE keyType = 0;
        // The label and ID lengths first, then each read at its own length.
        std::vector<CK_ATTRIBUTE> attributes = {{CKA_LABEL, nullptr, 0},
                                                {CKA_ID, nullptr, 0},
                                                {CKA_KEY_TYPE, &keyType, sizeof keyType},
                                                {CKA_MODIFIABLE, &key.modifiable, 1}};
        // The usage entries are appended, not put in front, because the length checks below expect
        // the label at index 0 and the ID at index 1.
        AppendUsageAttributes(key.usage, attributes);
        // A null pointer asks PKCS #11 for the length alone. The type and the flags have buffers
        // here, so this first call already delivers them.
        rv = cryptoki.GetAttributeValue(session, handle, attributes.data(), attributes.size());
        if (rv != CKR_OK)
            return rv;
        // This marker is the largest CK_ULONG value, not a length. It has to be caught before it
        // is used as a vector size, which would throw.
        if (attributes[0].ulValueLen == CK_UNAVAILABLE_INFORMATION ||
            attributes[1].ulValueLen == CK_UNAVAILABLE_INFORMATION)
            return CKR_ATTRIBUTE_TYPE_INVALID;
        Bytes label(attributes[0].ulValueLen), id(attributes[1].ulValueLen);
        // data() of an empty vector need not point at anything, so an empty text goes in as a null
        // pointer with length 0.
        CK_ATTRIBUTE texts[] = {{CKA_LABEL, label.empty() ? nullptr : label.data(), label.size()},
                                {CKA_ID, id.empty() ? nullptr : id.data(), id.size()}};
        rv = cryptoki.GetAttributeValue(session, handle, texts, 2);
        if (rv != CKR_OK)
            return rv;
        key.label = LabelText(label);
        // CK_ULONG can be 64 bits wide. A larger type is held at 0xFFFFFFFF instead of being cut,
        // since 0x100000013 would otherwise become 0x13 and pass for a different key type.
        key.keyType = keyType > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(keyType);
        key.idLength = static_cast<std::uint32_t>(id.size());
        key.idText = BytesToHexText(id.data(), id.size());
        read.push_back(key);
    }
    records = std::move(read);
    handles = std::move(all);
    return CKR_OK;
}

// Builds the controls and binds the handlers; the keys are loaded later, when wxEVT_INIT_DIALOG
// reaches OnInit.
SecretKeyManagerDlg::SecretKeyManagerDlg(const ManagerContext& context)
    : ManagerBase(context, wxTRANSLATE("Secret Key Manager"))
{
    BuildCommonControls();
    slotBox->SetName("ID_STATICBOX_SLOT");
    itemsBox->SetName("ID_STATICBOX_SECRETKEY");
    list = BuildList("ID_LISTCTRL_SECRETKEYS", kColumns);
    wxButton** slots[] = {&addButton, &editButton, &deleteButton, &deleteAllButton};
    std::vector<wxButton*> buttons;
    for (size_t i = 0; i < std::size(kButtons); ++i) {
        *slots[i] = new wxButton(this, wxID_ANY, Tr(kButtons[i].label), wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, kButtons[i].name);
        buttons.push_back(*slots[i]);
    }
    // Nothing is listed or selected yet. From OnInit on, EnableButtons decides these states.
    editButton->Disable();
    deleteButton->Disable();
    deleteAllButton->Disable();
    messageLine->SetLabel("Error1");
    LayOut(list, wxSize(498, 186), buttons, 526);
    // Without a polling worker there is nothing to pause: only the busy mark.
    SetPauseOnlyWhenPolling(true);

    Bind(wxEVT_INIT_DIALOG, &SecretKeyManagerDlg::OnInit, this);
    list->Bind(wxEVT_LIST_ITEM_SELECTED, &SecretKeyManagerDlg::OnListItemSelected, this);
    list->Bind(wxEVT_LIST_ITEM_DESELECTED, &SecretKeyManagerDlg::OnListItemDeselected, this);
    slotChoice->Bind(wxEVT_CHOICE, &SecretKeyManagerDlg::OnSlotSelected, this);
    addButton->Bind(wxEVT_BUTTON, &SecretKeyManagerDlg::OnAdd, this);
    editButton->Bind(wxEVT_BUTTON, &SecretKeyManagerDlg::OnEdit, this);
    deleteButton->Bind(wxEVT_BUTTON, &SecretKeyManagerDlg::OnDelete, this);
    deleteAllButton->Bind(wxEVT_BUTTON, &SecretKeyManagerDlg::OnDeleteAll, this);
}

// These are the source texts of the titles that OnDelete and OnDeleteAll pass to ConfirmWarning
// and that SecretKeyPropertiesDlg builds its own title from, so a title changed there has to
// change here as well.
std::vector<const char*> SecretKeyManagerDlg::ChildDialogTitles() const
{
    return {wxTRANSLATE("Secret Key Properties"), wxTRANSLATE("Delete Secret Key"),
            wxTRANSLATE("Delete All Secret Keys")};
}

// Opens the session that the workers use later and does the first load directly, without a worker.
// Polling is paused only once a card is known to be present, and the paused flag lets the catch
// resume it exactly when it had been paused.
void SecretKeyManagerDlg::OnInit(wxInitDialogEvent&)
{
    EnableButtons(false);
    bool paused = false;
    try {
        if (SelectedSlotHasNoCard())
            throw ManagerFailure{JoinMessages(_("There is no token present in the slot."), "")};
        ShowMessage(_("Searching for secret keys . . ."));
        PausePolling();
        paused = true;
        CK_RV rv = context.cryptoki->OpenSession(context.slotId, &session);
        if (rv == CKR_OK)
            rv = LoadSecretKeys();
        if (rv != CKR_OK) {
            // The catch below leaves the buttons alone, so they are worked out here from the list,
            // which is empty after a failed open or load. When there is no card they stay as
            // EnableButtons(false) left them.
            EnableButtons(true);
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to load secret keys."))};
        }
        if (records.empty())
            ShowMessage(_("There is no secret key in the token."));
        else if (records.size() == 1)
            ShowMessage(_("There is only 1 secret key found in the token."));
        else
            ShowMessage(wxString::Format(_("There are %d secret keys found in the token."),
                                         static_cast<int>(records.size())));
        // The selection goes first, because EnableButtons derives its states from the selected
        // row.
        ClearListSelection(list);
        EnableButtons(true);
        if (context.statusBar != nullptr)
            context.statusBar->SetStatusText(_("Secret Key Manager is currently active . . ."), 1);
        ResumePolling();
    } catch (const ManagerFailure& failure) {
        ShowMessage(failure.message);
        if (paused)
            ResumePolling();
    }
}

// Empties the list, reads the token into locals and moves these into the members only when the
// whole read succeeded. After a failure the list stays empty, so no outdated handle can be chosen.
// The session must be open. It is called both directly from OnInit and from workers, which is why
// the members and the list are touched only inside RunOnUi.
CK_RV SecretKeyManagerDlg::LoadSecretKeys()
{
    RunOnUi([this] {
        records.clear();
        handles.clear();
        FillList();
    });
    std::vector<SecretKeyRecord> loaded;
    std::vector<CK_OBJECT_HANDLE> loadedHandles;
    CK_RV rv = context.cryptoki->RefreshTokenFlag(context.slotId);
    if (rv == CKR_OK)
        rv = LoadSecretKeyRecords(*context.cryptoki, session, loaded, loadedHandles);
    if (rv != CKR_OK)
        return rv;
    // The lambda holds references to locals of this method, so it relies on RunOnUi not returning
    // before the lambda has run.
    RunOnUi([&] {
        records = std::move(loaded);
        handles = std::move(loadedHandles);
        FillList();
    });
    return CKR_OK;
}

// Rebuilds the rows in the order of records, so that row i stands for records[i] and handles[i].
// It touches the list control and must therefore run on the UI thread.
void SecretKeyManagerDlg::FillList()
{
    list->DeleteAllItems();
    for (size_t i = 0; i < records.size(); ++i) {
        const SecretKeyRecord& key = records[i];
        const long row = list->InsertItem(static_cast<long>(i), key.label);
        list->SetItem(row, 1, KeyTypeCell(key.keyType));
        list->SetItem(row, 2, key.modifiable ? "True" : "False");
        list->SetItem(row, 3, key.idText);
    }
    if (records.empty())
        return;
    // Columns 0 and 3 are the label and the ID, the two whose texts vary freely in length.
    FitColumns(list, kColumns, {0, 3});
}

// Passing true does not switch every button on: enable is one input to SecretKeyButtonsFor, next
// to the number of keys, the selected row and whether its key is modifiable. Workers call this
// too, hence RunOnUi.
void SecretKeyManagerDlg::EnableButtons(bool enable)
{
    RunOnUi([this, enable] {
        const int selected = SelectedIndex();
        // The index is tested first, since SelectedIndex gives -1 when no row is selected.
        const bool modifiable = selected >= 0 && records[selected].modifiable;
        const SecretKeyButtons state =
            SecretKeyButtonsFor(enable, static_cast<int>(records.size()), selected, modifiable);
        addButton->Enable(state.add);
        editButton->Enable(state.edit);
        deleteButton->Enable(state.remove);
        deleteAllButton->Enable(state.removeAll);
    });
}

void SecretKeyManagerDlg::OnListItemSelected(wxListEvent&)
{
    ShowMessage(wxEmptyString);
    // While a worker runs the buttons stay off; its end sets them.
    if (IsWorking() || !addButton->IsEnabled())
        return;
    // Worked out anew for this row, as one key may be modifiable and the next one not.
    EnableButtons(true);
}

void SecretKeyManagerDlg::OnListItemDeselected(wxListEvent&)
{
    if (IsWorking() || !addButton->IsEnabled())
        return;
    // True here as well: the states follow from what SelectedIndex finds at this moment, not from
    // the kind of event.
    EnableButtons(true);
}

void SecretKeyManagerDlg::OnSlotSelected(wxCommandEvent&)
{
    ReloadWhenIdle([this] { LoadSecretKeys(); });
}

// The IDs come in row order, so the row that OnEdit passes beside them is also the position of the
// edited key's own ID.
std::vector<wxString> SecretKeyManagerDlg::ListedIds() const
{
    std::vector<wxString> ids;
    for (const SecretKeyRecord& key : records)
        ids.push_back(key.idText);
    return ids;
}

// Runs the properties dialog, copies its results into a record and starts AddEntry with it. The
// lambda owns its copy of the record, because the dialog and the local record are gone once this
// handler returns.
void SecretKeyManagerDlg::OnAdd(wxCommandEvent&)
{
    RunHandler([this] {
        try {
            ShowMessage(_("Preparing to add a secret key . . ."));
            // The empty ID and the row -1 stand for a key that is not in the list yet.
            SecretKeyPropertiesDlg properties(this, wxEmptyString, -1, ListedIds(), false);
            // Cancelling is raised as a failure too, so it passes through the catch below and
            // clears the selection like an error does.
            if (properties.ShowModal() != wxID_OK)
                throw ManagerFailure{JoinMessages(
                    _("No secret key has been added because the operation was cancelled."), "")};
            SecretKeyRecord key;
            key.label = properties.label;
            key.keyType = static_cast<std::uint32_t>(properties.keyType);
            key.idText = properties.keyId;
            key.idLength = properties.keyIdLength;
            key.valueText = properties.keyValue;
            key.valueLength = properties.keyValueLength;
            key.modifiable = properties.modifiable;
            key.usage = properties.usage;
            StartOrRaise([this, key] { AddEntry(key); }, _("Failed to add the secret key."));
        } catch (const ManagerFailure&) {
            // After a refused Add no row stays selected, and the buttons
            // say so.
            ClearListSelection(list);
            // Thrown on so that RunHandler still receives the failure; only the selection is dealt
            // with here.
            throw;
        }
    });
}

// Fills the dialog from the selected record and starts EditEntry with what comes back. Type, value
// and the modifiable flag are fixed once a key exists, so they are shown or masked but not taken
// over from the dialog.
void SecretKeyManagerDlg::OnEdit(wxCommandEvent&)
{
    RunHandler([this] {
        const int row = SelectedIndex();
        if (records.empty() || row < 0)
            throw ManagerFailure{JoinMessages(_("Please select a secret key to be edited."), "")};
        ShowMessage(_("Preparing to edit the secret key . . ."));
        // The key is fixed now: a later selection does not redirect it.
        const SecretKeyRecord& selected = records[row];
        // Copied rather than referenced, because the reload inside the worker replaces the handles
        // vector.
        const CK_OBJECT_HANDLE handle = handles[row];
        SecretKeyPropertiesDlg properties(this, selected.idText, row, ListedIds(), true);
        // These members must be set after construction and before ShowModal: the dialog copies
        // them into its controls when wxEVT_INIT_DIALOG arrives.
        properties.label = selected.label;
        properties.keyType = selected.keyType;
        properties.keyId = selected.idText;
        properties.modifiable = selected.modifiable;
        properties.usage = selected.usage;
        if (properties.ShowModal() != wxID_OK)
            throw ManagerFailure{JoinMessages(
                _("Secret key has not been edited because the operation was cancelled."), "")};
        // Type, value and modifiable keep their defaults, as EditEntry sends only the label, the
        // ID and the usage flags.
        SecretKeyRecord key;
        key.label = properties.label;
        key.idText = properties.keyId;
        key.idLength = properties.keyIdLength;
        key.usage = properties.usage;
        StartOrRaise([this, key, handle] { EditEntry(key, handle); },
                     _("Failed to edit the secret key."));
    });
}

void SecretKeyManagerDlg::OnDelete(wxCommandEvent&)
{
    RunHandler([this] {
        const int row = SelectedIndex();
        if (records.empty() || row < 0)
            throw ManagerFailure{JoinMessages(_("Please select a secret key to be deleted."), "")};
        ShowMessage(_("Preparing to delete secret key . . ."));
        // Taken before the warning opens, so a confirmation applies to the key that was selected
        // when the button was pressed.
        const CK_OBJECT_HANDLE handle = handles[row];
        if (!ConfirmWarning(this, wxTRANSLATE("Delete Secret Key"), kWarningOne))
            throw ManagerFailure{JoinMessages(
                _("Secret key has not been deleted because the operation was cancelled."), "")};
        StartOrRaise([this, handle] { DeleteEntry(handle); }, _("Failed to delete the secret key."));
    });
}

void SecretKeyManagerDlg::OnDeleteAll(wxCommandEvent&)
{
    RunHandler([this] {
        if (records.empty())
            throw ManagerFailure{JoinMessages(_("Please select a secret key to be deleted."), "")};
        // A single listed key gets the wording of a plain delete in the title, the warning and the
        // messages.
        const bool one = records.size() == 1;
        ShowMessage(one ? _("Preparing to delete secret key . . .")
                        : _("Preparing to delete all secret keys . . ."));
        const char* const title =
            one ? wxTRANSLATE("Delete Secret Key") : wxTRANSLATE("Delete All Secret Keys");
        if (!ConfirmWarning(this, title, one ? kWarningOne : kWarningMany))
            throw ManagerFailure{JoinMessages(
                _("No secret key has been deleted because the operation was cancelled."), "")};
        // The init capture copies the handle vector, so the worker walks its own list whatever
        // happens to the member meanwhile.
        StartOrRaise(
            [this, all = handles] { DeleteAllEntry(all); },
            one ? _("Failed to delete the secret key.") : _("Failed to delete all secret keys."));
    });
}

// A body has to report its errors as ManagerFailure: this is the one type caught here, and
// catching it is what lets ResumePolling run after a failure.
void SecretKeyManagerDlg::RunWorkerBody(const std::function<void()>& body)
{
    PausePolling();
    try {
        body();
    } catch (const ManagerFailure& failure) {
        // The bodies set the buttons only at the end of their successful path, so the failing path
        // needs it here.
        EnableButtons(true);
        ShowMessage(failure.message);
    }
    ResumePolling();
}

// Converts the record's hex texts to bytes, creates the key from a single template and reloads the
// list. The template holds pointers to locals and to members of key, so these must stay alive and
// in place until CreateCryptoObject returns.
void SecretKeyManagerDlg::AddEntry(SecretKeyRecord key)
{
    RunWorkerBody([&] {
        ShowMessage(_("Adding the secret key . . ."));
        Bytes label = SecretKeyLabelBytes(key.label);
        // The lengths come from the dialog along with the texts. A length of 0 gives an empty
        // vector, which the template passes as a null pointer.
        Bytes id(key.idLength, 0), value(key.valueLength, 0);
        HexTextToBytes(key.idText, id.data(), id.size());
        HexTextToBytes(key.valueText, value.data(), value.size());
        // The record keeps the type in 32 bits, while the attribute is sent with the size of
        // CK_KEY_TYPE, so it is widened into a variable of that type first.
        CK_KEY_TYPE keyType = key.keyType;
        CK_BBOOL onToken = CK_TRUE;
        CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
        std::vector<CK_ATTRIBUTE> create = {
            {CKA_LABEL, label.data(), label.size()},
            {CKA_ID, id.empty() ? nullptr : id.data(), id.size()}};
        AppendUsageAttributes(key.usage, create);
        // On creation the type is given as TVL_CKA_SECRET_KEY_TYPE, whereas LoadSecretKeyRecords
        // reads it back as CKA_KEY_TYPE.
        create.insert(create.end(),
                      {{CKA_MODIFIABLE, &key.modifiable, 1},
                       {TVL_CKA_SECRET_KEY_TYPE, &keyType, sizeof keyType},
                       {CKA_VALUE, value.empty() ? nullptr : value.data(), value.size()},
                       {CKA_TOKEN, &onToken, sizeof onToken},
                       {CKA_CLASS, &keyClass, sizeof keyClass}});
        CK_OBJECT_HANDLE created = 0;
        CK_RV rv = context.cryptoki->CreateCryptoObject(session, create.data(), create.size(),
                                                        &created);
        // The secret leaves memory as soon as the token has it.
        OPENSSL_cleanse(value.data(), value.size());
        key.valueText.assign(key.valueText.length(), '0');
        // A token without room for the key gets its text from GetSecretKeyErrorText; the other
        // codes share the general texts.
        if (rv == CKR_DEVICE_MEMORY)
            throw ManagerFailure{GetSecretKeyErrorText(rv, _("Failed to add the secret key."))};
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to add the secret key."))};
        ShowMessage(_("Refreshing secret key list . . ."));
        rv = LoadSecretKeys();
        // By now the key exists on the token, so this failure speaks of the refresh and not of the
        // add.
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to refresh secret key list."))};
        ClearListSelection(list);
        RefreshTokenInfoOrRaise();
        EnableButtons(true);
        ShowMessage(_("Secret key has been added successfully."));
    });
}

// Sends the label, the ID and the usage flags in one call, then reloads so the row shows what the
// token holds. The handle was fixed when Edit was pressed, so a row selected since then plays no
// part.
void SecretKeyManagerDlg::EditEntry(SecretKeyRecord key, CK_OBJECT_HANDLE handle)
{
    RunWorkerBody([&] {
        ShowMessage(_("Editing the secret key . . ."));
        // The label goes out at its full padded size, so a shorter new label leaves no tail of the
        // old one behind.
        Bytes label = SecretKeyLabelBytes(key.label);
        Bytes id(key.idLength, 0);
        HexTextToBytes(key.idText, id.data(), id.size());
        std::vector<CK_ATTRIBUTE> change = {{CKA_LABEL, label.data(), label.size()},
                                            {CKA_ID, id.empty() ? nullptr : id.data(), id.size()}};
        AppendUsageAttributes(key.usage, change);
        CK_RV rv = context.cryptoki->SetAttributeValue(session, handle, change.data(), change.size());
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to edit the secret key."))};
        ShowMessage(_("Refreshing secret key list . . ."));
        rv = LoadSecretKeys();
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to edit the secret key."))};
        RefreshTokenInfoOrRaise();
        EnableButtons(true);
        ShowMessage(_("Secret key has been edited successfully."));
    });
}

// Destroys the one key, then reloads, so that its record, its handle and its row disappear
// together.
void SecretKeyManagerDlg::DeleteEntry(CK_OBJECT_HANDLE handle)
{
    RunWorkerBody([&] {
        ShowMessage(_("Deleting the secret key . . ."));
        CK_RV rv = context.cryptoki->DestroyObject(session, handle);
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to delete the secret key."))};
        ShowMessage(_("Refreshing secret key list . . ."));
        rv = LoadSecretKeys();
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to refresh secret key list."))};
        RefreshTokenInfoOrRaise();
        EnableButtons(true);
        ShowMessage(_("Secret key has been deleted successfully."));
    });
}

// Destroys the handles in list order and stops at the first error. Unlike DeleteEntry it does not
// search the token again afterwards but empties records, handles and the list itself.
void SecretKeyManagerDlg::DeleteAllEntry(std::vector<CK_OBJECT_HANDLE> all)
{
    RunWorkerBody([&] {
        // Taken from the worker's own vector, so the wording still fits after the handles member
        // has been cleared.
        const bool one = all.size() == 1;
        ShowMessage(one ? _("Deleting the secret key . . .") : _("Deleting all secret keys . . ."));
        for (const CK_OBJECT_HANDLE handle : all) {
            // The keys destroyed before a failure stay destroyed; the list
            // is left as it was.
            const CK_RV rv = context.cryptoki->DestroyObject(session, handle);
            // With five handles and an error at the third, two keys are gone, the loop ends and
            // the five rows remain.
            if (rv != CKR_OK)
                throw ManagerFailure{GetCryptokiErrorText(
                    rv, one ? _("Failed to delete the secret key.") : _("Failed to delete all secret keys."))};
        }
        RunOnUi([this] {
            records.clear();
            handles.clear();
            FillList();
        });
        RefreshTokenInfoOrRaise();
        // EnableButtons counts the records, so the clearing above has to come first.
        EnableButtons(true);
        ShowMessage(one ? _("Secret key has been deleted successfully.")
                        : _("All secret keys have been deleted successfully."));
    });
}
