/*
 * Holds two rules about a token: whether its PIN length limits suit its model, and which controls
 * of the main window fit the selected slot. Both work only on their arguments and return a fresh
 * result, leaving it to the caller to apply it.
 */
#include "TokenRules.h"

PinLengthCheck CheckPinLengths(const wxString& model, CK_ULONG minPinLen, CK_ULONG maxPinLen)
{
    // The 64 KB card models take PINs of 4 to 8 characters from this utility;
    // every other model 1 to 16.
    const bool shortPinModel = model == "Vexo5-64" || model == "LMT64";
    const CK_ULONG lowest = shortPinModel ? 4 : 1;
    const CK_ULONG highest = shortPinModel ? 8 : 16;
    // An inverted range counts against the maximum. For "LMT64" with limits 4 and 16, minValid is
    // true and maxValid false, because 16 exceeds 8.
    return {minPinLen >= lowest, minPinLen <= maxPinLen && maxPinLen <= highest};
}

ControlState DecideControlState(bool enable, const SlotRecord& row, const TokenInfo& token,
                                bool listHasRows)
{
    ControlState state;
    state.treeEnabled = enable;
    // Everything else stays false, including setCaptions, so the other caption flags carry no
    // meaning here.
    if (!enable)
        return state;

    state.setCaptions = true;
    if (row.cardPresent && row.tokenSupported) {
        state.initializeEnabled = true;
        if (token.ready) {
            state.reinitializeCaption = true;
            state.logInEnabled = true;
            state.changeSOPINEnabled = true;
            if (row.loggedIn) {
                state.logoutCaption = true;
                state.changeUserPINEnabled = true;
                state.renameTokenEnabled = true;
                state.managersEnabled = true;
            } else {
                // Unlocking is offered only while logged out; the controls in the other branch
                // need a login.
                state.unlockPINEnabled = true;
            }
        }
    }
    // Depends on the list alone, so details can be saved even without a card.
    state.saveDetailsEnabled = listHasRows;
    return state;
}
