// The selected slot's token information: read, judged and listed.
#include "ErrorTexts.h"
#include "FieldText.h"
#include "FigureText.h"
#include "TokenRules.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"

#include <wx/intl.h>
#include <wx/utils.h>

#include <chrono>
#include <cstring>

namespace {

// The ready wait blocks the user-interface thread, so it is short.
constexpr auto kReadyWaitLimit = std::chrono::seconds(5);
// The deadline is tested only between readiness calls, so one slow call or one last step can carry
// the wait past the limit.
constexpr int kReadyWaitStepMs = 20;

// The twelve token rows, top to bottom.
struct TokenRow {
    const char* label;  // English; translated where shown
    // A pointer to member, so the table names a field once and is applied to whichever record is
    // being shown.
    wxString TokenInfo::*value;
};
const TokenRow kTokenRows[] = {
    {wxTRANSLATE("Token Label"), &TokenInfo::label},
    {wxTRANSLATE("Token Manufacturer"), &TokenInfo::manufacturerID},
    {wxTRANSLATE("Token Model"), &TokenInfo::model},
    {wxTRANSLATE("Token Serial Number"), &TokenInfo::serialNumber},
    {wxTRANSLATE("Token Flags"), &TokenInfo::flags},
    {wxTRANSLATE("Maximum PIN Length"), &TokenInfo::maxPinLenText},
    {wxTRANSLATE("Minimum PIN Length"), &TokenInfo::minPinLenText},
    {wxTRANSLATE("Total Public Space"), &TokenInfo::totalPublicMemory},
    {wxTRANSLATE("Free Public Space"), &TokenInfo::freePublicMemory},
    {wxTRANSLATE("Total Private Space"), &TokenInfo::totalPrivateMemory},
    {wxTRANSLATE("Free Private Space"), &TokenInfo::freePrivateMemory},
    {wxTRANSLATE("Token Hardware Version"), &TokenInfo::hardwareVersion},
};

// The member names must match those of TokenRow, because InsertRowsOnTop reads label and value by
// name from either table.
struct SlotRow {
    const char* label;
    wxString SlotRecord::*value;
};
const SlotRow kSlotRows[] = {
    {wxTRANSLATE("Slot Description"), &SlotRecord::description},
    {wxTRANSLATE("Slot Manufacturer"), &SlotRecord::manufacturer},
    {wxTRANSLATE("Slot Flags"), &SlotRecord::flags},
};

// N is deduced from the table, so adding a row there is enough to list it. A non-empty
// valueOverride replaces the value in every row; an empty one lets each row show its own field.
template <class Record, class Row, size_t N>
void InsertRowsOnTop(wxListCtrl* list, const Record& record, const Row (&rows)[N],
                     const wxString& valueOverride)
{
    // Inserted bottom-up at the top, so the rows end in table order above
    // whatever the list held.
    for (size_t i = N; i-- > 0;) {
        const long item = list->InsertItem(0, wxGetTranslation(rows[i].label));
        list->SetItem(item, 1, valueOverride.empty() ? record.*(rows[i].value) : valueOverride);
    }
}

// Works in two stages: model, serial number and flags are taken from any token, the rest only from
// an initialized one. For an uninitialized token the other fields keep their defaults.
TokenInfo TokenInfoFrom(const CK_TOKEN_INFO& info)
{
    TokenInfo token;
    token.model = FixedFieldText(reinterpret_cast<const char*>(info.model), sizeof info.model);
    token.serialNumber = FixedFieldText(reinterpret_cast<const char*>(info.serialNumber),
                                        sizeof info.serialNumber);
    token.flags = FlagsText(info.flags);
    if ((info.flags & CKF_TOKEN_INITIALIZED) == 0)
        return token;

    token.initialized = true;
    // PKCS #11 pads the label with blanks and does not end it with a zero, so a full label needs
    // the extra zero byte to be a valid C string.
    char label[sizeof info.label + 1] = {};
    std::memcpy(label, info.label, sizeof info.label);
    token.label = LabelFieldText(label);
    token.manufacturerID = FixedFieldText(reinterpret_cast<const char*>(info.manufacturerID),
                                          sizeof info.manufacturerID);
    token.maxSessionCount = TokenFigureText(info.ulMaxSessionCount);
    token.sessionCount = TokenFigureText(info.ulSessionCount);
    token.maxRwSessionCount = TokenFigureText(info.ulMaxRwSessionCount);
    token.rwSessionCount = TokenFigureText(info.ulRwSessionCount);
    // Kept as a number beside its text: the PIN dialogs take their limits from the number, the
    // list shows the text.
    token.maxPinLen = info.ulMaxPinLen;
    token.maxPinLenText = TokenFigureText(info.ulMaxPinLen);
    token.minPinLen = info.ulMinPinLen;
    token.minPinLenText = TokenFigureText(info.ulMinPinLen);
    token.totalPublicMemory = TokenFigureText(info.ulTotalPublicMemory);
    token.freePublicMemory = TokenFigureText(info.ulFreePublicMemory);
    token.totalPrivateMemory = TokenFigureText(info.ulTotalPrivateMemory);
    token.freePrivateMemory = TokenFigureText(info.ulFreePrivateMemory);
    token.hardwareVersion = VersionText(info.hardwareVersion);
    token.firmwareVersion = VersionText(info.firmwareVersion);

    // Needs the model and both lengths filled in above. The outcome decides which status text an
    // initialized token gets.
    const PinLengthCheck check = CheckPinLengths(token.model, token.minPinLen, token.maxPinLen);
    token.minPinLenValid = check.minValid;
    token.maxPinLenValid = check.maxValid;
    token.ready = check.Ready();
    return token;
}

}  // namespace

// Clears the old information first, so a read that fails leaves no values of the previous token
// behind. The failing reads enable the controls themselves; the other ways out leave them
// disabled, and the caller enables them, as OnTreeSelChanged does.
void TovrikFrm::ShowTokenInformation(int row)
{
    ShowStatus(_("Retrieving token information . . ."));
    // The row has not been range-checked yet, so slots[row] could lie outside the array here.
    UpdateControls(false, slots[0]);
    ClearInfoList();
    ResetTokenInfo();
    if (row < 0 || row >= kMaxSlotRows)
        return;
    SlotRecord& slot = slots[row];

    // This is the state noted when the slot tree was last built; the reader is not asked again.
    if (!slot.cardPresent) {
        // Removing a token ends its sessions under PKCS #11, so the handle is just forgotten. Zero
        // makes OpenSessionIfNone open a new one later.
        sessions[row] = 0;
        ShowStatus(_("There is no token present in the slot."));
    } else {
        // The selection reads the token with the worker running: hold it
        // out of the library for these calls.
        PollingPause hold(polling);
        CK_RV rv = cryptoki->RefreshTokenFlag(slot.slotId);
        if (rv != CKR_OK) {
            UpdateControls(true, slot);
            ShowStatus(GetCryptokiErrorText(rv, _("Failed to refresh token flags.")));
            return;
        }
        // Readiness is asked before the first sleep, so a ready token costs no delay. Running out
        // of time is not an error in itself: GetTokenInfo is called anyway and its result decides.
        const auto deadline = std::chrono::steady_clock::now() + kReadyWaitLimit;
        while (cryptoki->IsTokenReady(slot.slotId) != CKR_OK &&
               std::chrono::steady_clock::now() < deadline)
            wxMilliSleep(kReadyWaitStepMs);

        CK_TOKEN_INFO info{};
        rv = cryptoki->GetTokenInfo(slot.slotId, &info);
        // Leaves before the slot rows are added, so the list holds just the token rows, each with
        // the same text.
        if (rv == CKR_TOKEN_NOT_RECOGNIZED) {
            slot.tokenSupported = false;
            FillTokenInfoList(TokenInfo(), _("<Token is not supported.>"));
            ShowStatus(_("The token in the slot is not supported."));
            UpdateControls(true, slot);
            return;
        }
        if (rv != CKR_OK) {
            ShowStatus(GetCryptokiErrorText(rv, _("Failed to get token information.")));
            UpdateControls(true, slot);
            return;
        }
        // Undoes the mark an unsupported token may have left on this row.
        slot.tokenSupported = true;
        tokenInfo = TokenInfoFrom(info);
        if (tokenInfo.initialized) {
            FillTokenInfoList(tokenInfo, wxString());
            ShowStatus(tokenInfo.ready ? _("Token is ready.")
                                       : _("Token has been initialized using other application."));
        } else {
            // The override hides even the model and serial number, though tokenInfo still holds
            // them.
            FillTokenInfoList(tokenInfo, _("<Token has not been initialized.>"));
            ShowStatus(_("Token has not been initialized."));
        }
    }
    // Must come after the token rows: each insertion goes to the top, so the slot rows end up
    // above them. Without a token they are the whole list.
    FillSlotInfoRows(row, wxString());
    AutoSizeInfoColumns();
    FocusSlotTree();
}

void TovrikFrm::FillTokenInfoList(TokenInfo info, const wxString& valueOverride)
{
    InsertRowsOnTop(infoList, info, kTokenRows, valueOverride);
}

void TovrikFrm::FillSlotInfoRows(int row, const wxString& valueOverride)
{
    if (row < 0 || row >= kMaxSlotRows)
        return;
    InsertRowsOnTop(infoList, slots[row], kSlotRows, valueOverride);
}

void TovrikFrm::AutoSizeInfoColumns()
{
    // Size events can come before the columns exist.
    if (infoList == nullptr || infoList->GetColumnCount() < 2)
        return;
    infoList->SetColumnWidth(0, wxLIST_AUTOSIZE);
    if (infoList->GetColumnWidth(0) < 130)
        infoList->SetColumnWidth(0, 130);
    // The second column gets at least the width left over. With a window of 800, a label of 90 and
    // a first column of 150, room is 800 - 90 - 150 - 118 = 442. The first column must have its
    // final width before this.
    const wxWindow* logInLabel = buttons[static_cast<size_t>(ActionKey::LogIn)].label;
    const int room =
        GetSize().x - logInLabel->GetSize().x - infoList->GetColumnWidth(0) - 118;
    // Fitted to the text first, then only ever widened, so a value longer than room is not cut.
    infoList->SetColumnWidth(1, wxLIST_AUTOSIZE);
    if (infoList->GetColumnWidth(1) < room)
        infoList->SetColumnWidth(1, room);
}

// Out-of-range positions give an empty string, which a caller cannot tell from an empty cell.
wxString TovrikFrm::GetInfoItemText(long row, int column) const
{
    if (row < 0 || row >= infoList->GetItemCount() || column < 0 ||
        column >= infoList->GetColumnCount())
        return wxString();
    return infoList->GetItemText(row, column);
}

// Gives one line per slot in tree order, or an empty string for an empty tree. A row ending in
// "[Card Present]" comes out ending in "<Card Present>"; brackets within the slot description are
// changed too.
wxString TovrikFrm::GetSlotListText() const
{
    wxString text;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = slotTree->GetFirstChild(rootItem, cookie); child.IsOk();
         child = slotTree->GetNextChild(rootItem, cookie)) {
        wxString line = slotTree->GetItemText(child);
        line.Replace("[", "<");
        line.Replace("]", ">");
        text += line + "\n";
    }
    return text;
}
