#include "SecretKeyManagerDlg.h"

#include <wx/statusbr.h>

#include <openssl/crypto.h>

#include "DialogSupport.h"
#include "ErrorTexts.h"
#include "MessageBoxDlg.h"
#include "SecretKeyPropertiesDlg.h"
#include "SecretKeyRules.h"
#include "TovrikCryptoki.h"

namespace {

struct Column {
    const char* title;
    int width;
};
const Column kColumns[] = {{wxTRANSLATE("Label"), 150},
                           {wxTRANSLATE("Type"), 50},
                           {wxTRANSLATE("Modifiable"), 80},
                           {wxTRANSLATE("Secret Key ID"), 214}};

struct ButtonInfo {
    const char* name;
    const char* label;
};
const ButtonInfo kButtons[] = {{"ID_BUTTON_ADD", wxTRANSLATE("Add")},
                               {"ID_BUTTON_EDIT", wxTRANSLATE("Edit")},
                               {"ID_BUTTON_DELETE", wxTRANSLATE("Delete")},
                               {"ID_BUTTON_DELETEALL", wxTRANSLATE("Delete All")}};

constexpr size_t kLabelBytes = 32;

wxString Tr(const char* text)
{
    return wxGetTranslation(text);
}

// Text up to the first zero byte: UTF-8 as this manager writes it, else one
// character a byte.
wxString LabelText(const Bytes& bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    const std::string text(bytes.begin(), end);
    const wxString utf8 = wxString::FromUTF8(text.data(), text.size());
    if (!utf8.empty() || text.empty())
        return utf8;
    return wxString(text.data(), wxConvISO8859_1, text.size());
}

bool Confirm(wxWindow* parent, const char* title, const char* warning)
{
    MessageBoxDlg box(parent, Tr(title),
                      wxString::Format("%s\n%s", Tr(warning), _("Do you still want to continue?")),
                      true);
    return box.ShowModal() == wxID_OK;
}

const char* const kWarningOne = wxTRANSLATE(
    "Such action can make the application that created this secret key to stop working.");
const char* const kWarningMany = wxTRANSLATE(
    "Such action can make the application that created these secret keys to stop working.");

}  // namespace

Bytes SecretKeyLabelBytes(const wxString& label)
{
    Bytes bytes(kLabelBytes, 0);
    size_t used = 0;
    for (const wxUniChar c : label) {
        const std::string encoded = wxString(c).utf8_string();
        if (used + encoded.size() > kLabelBytes)
            break;
        std::copy(encoded.begin(), encoded.end(), bytes.begin() + used);
        used += encoded.size();
    }
    return bytes;
}

CK_RV LoadSecretKeyRecords(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                           std::vector<SecretKeyRecord>& records,
                           std::vector<CK_OBJECT_HANDLE>& handles)
{
    records.clear();
    handles.clear();
    CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                             {CKA_TOKEN, &onToken, sizeof onToken}};
    CK_ULONG found = 0;
    CK_RV rv = cryptoki.FindObjects(session, search, 2, nullptr, kMaxListedObjects, &found);
    if (rv != CKR_OK || found == 0)
        return rv;
    std::vector<CK_OBJECT_HANDLE> all(kMaxListedObjects);
    rv = cryptoki.FindObjects(session, search, 2, all.data(), kMaxListedObjects, &found);
    if (rv != CKR_OK)
        return rv;
    all.resize(std::min(found, kMaxListedObjects));

    std::vector<SecretKeyRecord> read;
    for (const CK_OBJECT_HANDLE handle : all) {
        SecretKeyRecord key;
        CK_KEY_TYPE keyType = 0;
        // The label and ID lengths first, then each read at its own length.
        CK_ATTRIBUTE attributes[] = {{CKA_LABEL, nullptr, 0},
                                     {CKA_ID, nullptr, 0},
                                     {CKA_KEY_TYPE, &keyType, sizeof keyType},
                                     {CKA_MODIFIABLE, &key.modifiable, 1},
                                     {CKA_DERIVE, &key.derive, 1},
                                     {CKA_ENCRYPT, &key.encrypt, 1},
                                     {CKA_DECRYPT, &key.decrypt, 1},
                                     {CKA_SIGN, &key.sign, 1},
                                     {CKA_VERIFY, &key.verify, 1},
                                     {CKA_WRAP, &key.wrap, 1},
                                     {CKA_UNWRAP, &key.unwrap, 1}};
        rv = cryptoki.GetAttributeValue(session, handle, attributes, std::size(attributes));
        if (rv != CKR_OK)
            return rv;
        if (attributes[0].ulValueLen == CK_UNAVAILABLE_INFORMATION ||
            attributes[1].ulValueLen == CK_UNAVAILABLE_INFORMATION)
            return CKR_ATTRIBUTE_TYPE_INVALID;
        Bytes label(attributes[0].ulValueLen), id(attributes[1].ulValueLen);
        CK_ATTRIBUTE texts[] = {{CKA_LABEL, label.empty() ? nullptr : label.data(), label.size()},
                                {CKA_ID, id.empty() ? nullptr : id.data(), id.size()}};
        rv = cryptoki.GetAttributeValue(session, handle, texts, 2);
        if (rv != CKR_OK)
            return rv;
        key.label = LabelText(label);
        key.keyType = keyType > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(keyType);
        key.idLength = static_cast<std::uint32_t>(id.size());
        key.idText = BytesToHexText(id.data(), id.size());
        read.push_back(key);
    }
    records = std::move(read);
    handles = std::move(all);
    return CKR_OK;
}

SecretKeyManagerDlg::SecretKeyManagerDlg(const ManagerContext& context)
    : ManagerBase(context, wxTRANSLATE("Secret Key Manager"))
{
    BuildCommonControls();
    slotBox->SetName("ID_STATICBOX_SLOT");
    itemsBox->SetName("ID_STATICBOX_SECRETKEY");
    list = new wxListCtrl(ItemsParent(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                          wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES,
                          wxDefaultValidator, "ID_LISTCTRL_SECRETKEYS");
    for (const Column& column : kColumns)
        list->AppendColumn(Tr(column.title), wxLIST_FORMAT_CENTRE,
                           ColumnWidth(list, column.width, Tr(column.title)));
    wxButton** slots[] = {&addButton, &editButton, &deleteButton, &deleteAllButton};
    std::vector<wxButton*> buttons;
    for (size_t i = 0; i < std::size(kButtons); ++i) {
        *slots[i] = new wxButton(this, wxID_ANY, Tr(kButtons[i].label), wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, kButtons[i].name);
        buttons.push_back(*slots[i]);
    }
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
    list->Bind(wxEVT_LIST_COL_BEGIN_DRAG, &OnListColBeginDrag);
    addButton->Bind(wxEVT_BUTTON, &SecretKeyManagerDlg::OnAdd, this);
    editButton->Bind(wxEVT_BUTTON, &SecretKeyManagerDlg::OnEdit, this);
    deleteButton->Bind(wxEVT_BUTTON, &SecretKeyManagerDlg::OnDelete, this);
    deleteAllButton->Bind(wxEVT_BUTTON, &SecretKeyManagerDlg::OnDeleteAll, this);
}

std::vector<const char*> SecretKeyManagerDlg::ChildDialogTitles() const
{
    return {wxTRANSLATE("Secret Key Properties"), wxTRANSLATE("Delete Secret Key"),
            wxTRANSLATE("Delete All Secret Keys")};
}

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
        ClearListSelection();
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
    RunOnUi([&] {
        records = std::move(loaded);
        handles = std::move(loadedHandles);
        FillList();
    });
    return CKR_OK;
}

void SecretKeyManagerDlg::FillList()
{
    list->DeleteAllItems();
    selectedIndex = -1;
    for (size_t i = 0; i < records.size(); ++i) {
        const SecretKeyRecord& key = records[i];
        const long row = list->InsertItem(static_cast<long>(i), key.label);
        list->SetItem(row, 1, KeyTypeCell(key.keyType));
        list->SetItem(row, 2, key.modifiable ? "True" : "False");
        list->SetItem(row, 3, key.idText);
    }
    if (records.empty())
        return;
    for (const int column : {0, 3}) {
        list->SetColumnWidth(column, wxLIST_AUTOSIZE);
        const int least = ColumnWidth(list, kColumns[column].width, Tr(kColumns[column].title));
        if (list->GetColumnWidth(column) < least)
            list->SetColumnWidth(column, least);
    }
}

void SecretKeyManagerDlg::ClearListSelection()
{
    RunOnUi([this] {
        for (long row = 0; row < list->GetItemCount(); ++row)
            list->SetItemState(row, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        selectedIndex = -1;
    });
}

void SecretKeyManagerDlg::EnableButtons(bool enable)
{
    RunOnUi([this, enable] {
        const bool modifiable = selectedIndex >= 0 &&
                                static_cast<size_t>(selectedIndex) < records.size() &&
                                records[selectedIndex].modifiable;
        const SecretKeyButtons state = SecretKeyButtonsFor(
            enable, static_cast<int>(records.size()), selectedIndex, modifiable);
        addButton->Enable(state.add);
        editButton->Enable(state.edit);
        deleteButton->Enable(state.remove);
        deleteAllButton->Enable(state.removeAll);
    });
}

void SecretKeyManagerDlg::OnListItemSelected(wxListEvent& event)
{
    selectedIndex = static_cast<int>(event.GetIndex());
    ShowMessage(wxEmptyString);
    // While a worker runs the buttons stay off; its end sets them.
    if (IsWorking() || !addButton->IsEnabled())
        return;
    EnableButtons(true);
}

void SecretKeyManagerDlg::OnListItemDeselected(wxListEvent&)
{
    selectedIndex = -1;
    if (IsWorking() || !addButton->IsEnabled())
        return;
    EnableButtons(true);
}

std::vector<wxString> SecretKeyManagerDlg::ListedIds() const
{
    std::vector<wxString> ids;
    for (const SecretKeyRecord& key : records)
        ids.push_back(key.idText);
    return ids;
}

void SecretKeyManagerDlg::StartOrRaise(std::function<void()> body, const wxString& failurePrefix)
{
    const wxThreadError error = StartWorker(std::move(body));
    if (error != wxTHREAD_NO_ERROR)
        throw ManagerFailure{GetThreadErrorText(error, failurePrefix)};
}

void SecretKeyManagerDlg::OnAdd(wxCommandEvent&)
{
    if (IsWorking())
        return;
    EnableButtons(false);
    try {
        ShowMessage(_("Preparing to add a secret key . . ."));
        SecretKeyPropertiesDlg properties(this, wxEmptyString, -1, ListedIds(), false);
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
        key.derive = properties.derive;
        key.encrypt = properties.encrypt;
        key.decrypt = properties.decrypt;
        key.sign = properties.sign;
        key.verify = properties.verify;
        key.wrap = properties.wrap;
        key.unwrap = properties.unwrap;
        StartOrRaise([this, key] { AddEntry(key); }, _("Failed to add the secret key."));
    } catch (const ManagerFailure& failure) {
        selectedIndex = -1;
        EnableButtons(true);
        ShowMessage(failure.message);
    }
}

void SecretKeyManagerDlg::OnEdit(wxCommandEvent&)
{
    if (IsWorking())
        return;
    EnableButtons(false);
    try {
        if (records.empty() || selectedIndex < 0 ||
            static_cast<size_t>(selectedIndex) >= records.size())
            throw ManagerFailure{JoinMessages(_("Please select a secret key to be edited."), "")};
        ShowMessage(_("Preparing to edit the secret key . . ."));
        const SecretKeyRecord& selected = records[selectedIndex];
        SecretKeyPropertiesDlg properties(this, selected.idText, selectedIndex, ListedIds(), true);
        properties.label = selected.label;
        properties.keyType = selected.keyType;
        properties.keyId = selected.idText;
        properties.modifiable = selected.modifiable;
        properties.derive = selected.derive;
        properties.encrypt = selected.encrypt;
        properties.decrypt = selected.decrypt;
        properties.sign = selected.sign;
        properties.verify = selected.verify;
        properties.wrap = selected.wrap;
        properties.unwrap = selected.unwrap;
        if (properties.ShowModal() != wxID_OK)
            throw ManagerFailure{JoinMessages(
                _("Secret key has not been edited because the operation was cancelled."), "")};
        SecretKeyRecord key;
        key.label = properties.label;
        key.idText = properties.keyId;
        key.idLength = properties.keyIdLength;
        key.derive = properties.derive;
        key.encrypt = properties.encrypt;
        key.decrypt = properties.decrypt;
        key.sign = properties.sign;
        key.verify = properties.verify;
        key.wrap = properties.wrap;
        key.unwrap = properties.unwrap;
        const CK_OBJECT_HANDLE handle = handles[selectedIndex];
        StartOrRaise([this, key, handle] { EditEntry(key, handle); },
                     _("Failed to edit the secret key."));
    } catch (const ManagerFailure& failure) {
        EnableButtons(true);
        ShowMessage(failure.message);
    }
}

void SecretKeyManagerDlg::OnDelete(wxCommandEvent&)
{
    if (IsWorking())
        return;
    EnableButtons(false);
    try {
        if (records.empty() || selectedIndex < 0 ||
            static_cast<size_t>(selectedIndex) >= handles.size())
            throw ManagerFailure{JoinMessages(_("Please select a secret key to be deleted."), "")};
        ShowMessage(_("Preparing to delete secret key . . ."));
        const CK_OBJECT_HANDLE handle = handles[selectedIndex];
        if (!Confirm(this, wxTRANSLATE("Delete Secret Key"), kWarningOne))
            throw ManagerFailure{JoinMessages(
                _("Secret key has not been deleted because the operation was cancelled."), "")};
        StartOrRaise([this, handle] { DeleteEntry(handle); }, _("Failed to delete the secret key."));
    } catch (const ManagerFailure& failure) {
        EnableButtons(true);
        ShowMessage(failure.message);
    }
}

void SecretKeyManagerDlg::OnDeleteAll(wxCommandEvent&)
{
    if (IsWorking())
        return;
    EnableButtons(false);
    try {
        if (records.empty())
            throw ManagerFailure{JoinMessages(_("Please select a secret key to be deleted."), "")};
        const bool one = records.size() == 1;
        ShowMessage(one ? _("Preparing to delete secret key . . .")
                        : _("Preparing to delete all secret keys . . ."));
        if (!Confirm(this, one ? wxTRANSLATE("Delete Secret Key") : wxTRANSLATE("Delete All Secret Keys"),
                     one ? kWarningOne : kWarningMany))
            throw ManagerFailure{JoinMessages(
                _("No secret key has been deleted because the operation was cancelled."), "")};
        StartOrRaise([this, all = handles] { DeleteAllEntry(all); },
                     one ? _("Failed to delete the secret key.") : _("Failed to delete all secret keys."));
    } catch (const ManagerFailure& failure) {
        EnableButtons(true);
        ShowMessage(failure.message);
    }
}

void SecretKeyManagerDlg::RunWorkerBody(const std::function<void()>& body)
{
    PausePolling();
    try {
        body();
    } catch (const ManagerFailure& failure) {
        EnableButtons(true);
        ShowMessage(failure.message);
    }
    ResumePolling();
}

void SecretKeyManagerDlg::AddEntry(SecretKeyRecord key)
{
    RunWorkerBody([&] {
        ShowMessage(_("Adding the secret key . . ."));
        Bytes label = SecretKeyLabelBytes(key.label);
        Bytes id(key.idLength, 0), value(key.valueLength, 0);
        HexTextToBytes(key.idText, id.data(), id.size());
        HexTextToBytes(key.valueText, value.data(), value.size());
        CK_KEY_TYPE keyType = key.keyType;
        CK_BBOOL onToken = CK_TRUE;
        CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
        CK_ATTRIBUTE create[] = {
            {CKA_LABEL, label.data(), label.size()},
            {CKA_ID, id.empty() ? nullptr : id.data(), id.size()},
            {CKA_DERIVE, &key.derive, 1},
            {CKA_ENCRYPT, &key.encrypt, 1},
            {CKA_DECRYPT, &key.decrypt, 1},
            {CKA_SIGN, &key.sign, 1},
            {CKA_VERIFY, &key.verify, 1},
            {CKA_WRAP, &key.wrap, 1},
            {CKA_UNWRAP, &key.unwrap, 1},
            {CKA_MODIFIABLE, &key.modifiable, 1},
            {TVL_CKA_SECRET_KEY_TYPE, &keyType, sizeof keyType},
            {CKA_VALUE, value.empty() ? nullptr : value.data(), value.size()},
            {CKA_TOKEN, &onToken, sizeof onToken},
            {CKA_CLASS, &keyClass, sizeof keyClass}};
        CK_OBJECT_HANDLE created = 0;
        CK_RV rv = context.cryptoki->CreateCryptoObject(session, create, std::size(create), &created);
        // The secret leaves memory as soon as the token has it.
        OPENSSL_cleanse(value.data(), value.size());
        key.valueText.assign(key.valueText.length(), '0');
        if (rv == CKR_DEVICE_MEMORY)
            throw ManagerFailure{GetSecretKeyErrorText(rv, _("Failed to add the secret key."))};
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to add the secret key."))};
        ShowMessage(_("Refreshing secret key list . . ."));
        rv = LoadSecretKeys();
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to refresh secret key list."))};
        ClearListSelection();
        ShowMessage(_("Retrieving token information . . ."));
        rv = RefreshTokenInfoList();
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to get token information."))};
        EnableButtons(true);
        ShowMessage(_("Secret key has been added successfully."));
    });
}

void SecretKeyManagerDlg::EditEntry(SecretKeyRecord key, CK_OBJECT_HANDLE handle)
{
    RunWorkerBody([&] {
        ShowMessage(_("Editing the secret key . . ."));
        Bytes label = SecretKeyLabelBytes(key.label);
        Bytes id(key.idLength, 0);
        HexTextToBytes(key.idText, id.data(), id.size());
        CK_ATTRIBUTE change[] = {{CKA_LABEL, label.data(), label.size()},
                                 {CKA_ID, id.empty() ? nullptr : id.data(), id.size()},
                                 {CKA_DERIVE, &key.derive, 1},
                                 {CKA_ENCRYPT, &key.encrypt, 1},
                                 {CKA_DECRYPT, &key.decrypt, 1},
                                 {CKA_SIGN, &key.sign, 1},
                                 {CKA_VERIFY, &key.verify, 1},
                                 {CKA_WRAP, &key.wrap, 1},
                                 {CKA_UNWRAP, &key.unwrap, 1}};
        CK_RV rv = context.cryptoki->SetAttributeValue(session, handle, change, std::size(change));
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to edit the secret key."))};
        ShowMessage(_("Refreshing secret key list . . ."));
        rv = LoadSecretKeys();
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to edit the secret key."))};
        ShowMessage(_("Retrieving token information . . ."));
        rv = RefreshTokenInfoList();
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to get token information."))};
        EnableButtons(true);
        ShowMessage(_("Secret key has been edited successfully."));
    });
}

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
        ShowMessage(_("Retrieving token information . . ."));
        rv = RefreshTokenInfoList();
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to get token information."))};
        EnableButtons(true);
        ShowMessage(_("Secret key has been deleted successfully."));
    });
}

void SecretKeyManagerDlg::DeleteAllEntry(std::vector<CK_OBJECT_HANDLE> all)
{
    RunWorkerBody([&] {
        const bool one = all.size() == 1;
        ShowMessage(one ? _("Deleting the secret key . . .") : _("Deleting all secret keys . . ."));
        for (const CK_OBJECT_HANDLE handle : all) {
            // The keys destroyed before a failure stay destroyed; the list
            // is left as it was.
            const CK_RV rv = context.cryptoki->DestroyObject(session, handle);
            if (rv != CKR_OK)
                throw ManagerFailure{GetCryptokiErrorText(
                    rv, one ? _("Failed to delete the secret key.") : _("Failed to delete all secret keys."))};
        }
        RunOnUi([this] {
            records.clear();
            handles.clear();
            FillList();
        });
        ShowMessage(_("Retrieving token information . . ."));
        const CK_RV rv = RefreshTokenInfoList();
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to get token information."))};
        EnableButtons(true);
        ShowMessage(one ? _("Secret key has been deleted successfully.")
                        : _("All secret keys have been deleted successfully."));
    });
}
