/*
 * Constant tables from which the composite action buttons are named, captioned, illustrated and
 * placed. Their order carries meaning, because other code reaches the entries by index.
 */
#include "ActionButtons.h"

#include <wx/intl.h>

// Rows must stay in the order of the ActionKey values. wxTRANSLATE only marks a caption for the
// catalog, so the stored text remains English.
const std::array<ActionButtonInfo, kActionCount> kActionButtons = {{
    {ActionKey::InitializeToken, "INITIALIZE_TOKEN", wxTRANSLATE("Initialize Token"),
     "BtnInitializeTokenSel", "BtnInitializeTokenDef"},
    {ActionKey::LogIn, "LOG_IN", wxTRANSLATE("Login"), "BtnLogInSel", "BtnLogInDef"},
    {ActionKey::ChangePIN, "CHANGE_PIN", wxTRANSLATE("Change User PIN"), "BtnChangePINSel",
     "BtnChangePINDef"},
    {ActionKey::RenameToken, "RENAME_TOKEN", wxTRANSLATE("Rename Token"), "BtnRenameTokenSel",
     "BtnRenameTokenDef"},
    {ActionKey::ChangeSOPIN, "CHANGE_SO_PIN", wxTRANSLATE("Change SO PIN"), "BtnChangeSOPINSel",
     "BtnChangeSOPINDef"},
    {ActionKey::UnlockPIN, "UNLOCK_PIN", wxTRANSLATE("Unlock User PIN"), "BtnUnlockPINSel",
     "BtnUnlockPINDef"},
}};

// Differs from the ActionKey order only in its last two entries.
const std::array<ActionKey, kActionCount> kActionScreenOrder = {
    ActionKey::InitializeToken, ActionKey::LogIn,     ActionKey::ChangePIN,
    ActionKey::RenameToken,     ActionKey::UnlockPIN, ActionKey::ChangeSOPIN,
};

// Positions must agree with kFirstBodyPiece (10, "_0") and kIconPiece (16, "_ICON").
const std::array<const char*, kPieceCount> kPieceSuffixes = {
    "_LINE_0", "_LINE_1", "_LINE_2", "_LINE_3", "_LINE_4", "_LINE_5", "_LINE_6", "_LINE_7",
    "_LINE_8", "_LINE_9", "_0",      "_1",      "_2",      "_3",      "_4",      "_5",
    "_ICON",
};
