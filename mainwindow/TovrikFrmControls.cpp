// The main window's action buttons, control states, status text and records.
#include "ImageResources.h"
#include "TokenRules.h"
#include "TovrikFrm.h"

#include <wx/intl.h>

namespace {

const wxColour kEnabledBorder(0, 0, 0);
const wxColour kEnabledBody(255, 255, 255);
const wxColour kDisabledBorder(128, 128, 128);
const wxColour kDisabledBody(248, 248, 248);

}  // namespace

void TovrikFrm::EnableActionButton(ActionKey key, bool enable)
{
    const ActionButtonInfo& info = kActionButtons[static_cast<size_t>(key)];
    ActionButton& button = buttons[static_cast<size_t>(key)];
    const wxColour& border = enable ? kEnabledBorder : kDisabledBorder;
    const wxColour& body = enable ? kEnabledBody : kDisabledBody;

    button.pieces[kIconPiece]->SetBitmap(
        LoadBitmapResource(enable ? info.enabledIcon : info.disabledIcon));

    // The body pieces, then the icon, then the label take the body colour.
    for (size_t p = kFirstBodyPiece; p <= kIconPiece; ++p) {
        button.pieces[p]->SetBackgroundColour(body);
        button.pieces[p]->Enable(enable);
        button.pieces[p]->Refresh();
    }
    button.label->SetBackgroundColour(body);
    button.label->Enable(enable);
    button.label->Refresh();
    for (size_t p = 0; p < kFirstBodyPiece; ++p) {
        button.pieces[p]->SetBackgroundColour(border);
        button.pieces[p]->Enable(enable);
        button.pieces[p]->Refresh();
    }
}

void TovrikFrm::DisableAllActionButtons()
{
    for (const ActionButtonInfo& info : kActionButtons)
        EnableActionButton(info.key, false);
}

void TovrikFrm::UpdateControls(bool enable, SlotRecord row)
{
    wxASSERT(wxIsMainThread());
    const ControlState state =
        DecideControlState(enable, row, tokenInfo, infoList->GetItemCount() > 0);

    DisableAllActionButtons();
    for (long id : {ID_MNU_SAVE_DETAILS, ID_MNU_CERTIFICATE_MANAGER, ID_MNU_DATA_OBJECT_MANAGER,
                    ID_MNU_SECRET_KEY_MANAGER})
        SafeEnableMenuItem(id, false);
    slotTree->Enable(state.treeEnabled);
    if (!state.setCaptions)
        return;

    auto& initializeLabel = buttons[static_cast<size_t>(ActionKey::InitializeToken)].label;
    auto& logInLabel = buttons[static_cast<size_t>(ActionKey::LogIn)].label;
    initializeLabel->SetLabel(state.reinitializeCaption ? _("Re-initialize Token")
                                                        : _("Initialize Token"));
    logInLabel->SetLabel(state.logoutCaption ? _("Logout") : _("Login"));

    EnableInitializeTokenButton(state.initializeEnabled);
    EnableLogInButton(state.logInEnabled);
    EnableChangePINButton(state.changeUserPINEnabled);
    EnableRenameTokenButton(state.renameTokenEnabled);
    EnableChangeSOPINButton(state.changeSOPINEnabled);
    EnableUnlockPINButton(state.unlockPINEnabled);
    for (long id : {ID_MNU_CERTIFICATE_MANAGER, ID_MNU_DATA_OBJECT_MANAGER,
                    ID_MNU_SECRET_KEY_MANAGER})
        SafeEnableMenuItem(id, state.managersEnabled);
    SafeEnableMenuItem(ID_MNU_SAVE_DETAILS, state.saveDetailsEnabled);
}

void TovrikFrm::UpdateControlsForShownRow()
{
    // A rebuild that closed the operation's dialog selected another row and
    // read that row's token; the controls must speak of the same token.
    // With no row shown every reader has gone, and nothing may be offered.
    const int row = GetSelectedSlotIndex();
    if (row < 0 || row >= kMaxSlotRows)
        UpdateControls(false, SlotRecord());
    else
        UpdateControls(true, slots[row]);
}

void TovrikFrm::ShowStatus(const wxString& text)
{
    wxASSERT(wxIsMainThread());
    statusBar->SetStatusText(text, 1);
}

void TovrikFrm::OnListDeleteAllItems(wxListEvent& event)
{
    DisableAllActionButtons();
    event.Skip();
}

void TovrikFrm::ClearInfoList()
{
    // The list reports its emptying only when it held rows; the buttons
    // must follow either way.
    infoList->DeleteAllItems();
    DisableAllActionButtons();
}

void TovrikFrm::ResetSlotRecords()
{
    sessions.fill(0);
    slots.fill(SlotRecord());
}

void TovrikFrm::ResetTokenInfo()
{
    tokenInfo = TokenInfo();
}
