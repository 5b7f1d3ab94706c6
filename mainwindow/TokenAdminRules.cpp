/*
 * Decides, without touching a window, how the rename and unlock dialogs react to a label or a
 * message, how long an SO PIN may be typed, and which words describe a failed login. The functions
 * are independent of each other and keep no state.
 */
#include "TokenAdminRules.h"

#include <wx/intl.h>

#include "CharacterCheck.h"
#include "ErrorTexts.h"
#include "TokenFlowRules.h"

LabelObjection CheckNewTokenLabel(const wxString& newLabel, const wxString& currentLabel)
{
    if (newLabel.empty())
        return {1, _("Please enter a valid token label."), LabelFieldFix::Focus, {}};
    if (newLabel == currentLabel)
        return {2, _("Please enter a new token label."), LabelFieldFix::Focus, {}};
    if (!HasValidCharacters(newLabel))
        return {3, _("Please enter a valid token label."), LabelFieldFix::SelectAll, {}};

    // Counts back over trailing blanks. Four letters followed by two blanks give kept 4 and cut 2,
    // hence check 6 with the four letters as the correction.
    size_t kept = newLabel.length();
    while (kept > 0 && newLabel[kept - 1] == wxUniChar(' '))
        --kept;
    const size_t cut = newLabel.length() - kept;
    if (cut == 0)
        return {};
    const wxString trimmed = newLabel.Left(kept);
    // Only blanks were typed, so nothing is left to offer and the field is emptied.
    if (trimmed.empty())
        return {4, _("Invalid token label."), LabelFieldFix::Replace, trimmed};
    if (cut == 1)
        return {5, _("Token label should not end with a white-space."), LabelFieldFix::Replace,
                trimmed};
    return {6, _("Token label should not end with white-spaces."), LabelFieldFix::Replace,
            trimmed};
}

SOFieldReaction ReactionToUnlockMessage(const wxString& message)
{
    // Has to be tested first: the English sentence also contains "SO PIN.", and the broader test
    // would keep the refused PIN in the field.
    if (message.Contains(_("Incorrect SO PIN.")))
        return {true, true};
    // "SO PIN." is a piece of a sentence, looked up on its own for this test.
    if (message.Contains(_("SO PIN.")))
        return {false, true};
    return {};
}

int UnlockSOPINLimit(const wxString& model)
{
    return model == "Vexo5-64" || model == "LMT64" ? 8 : 16;
}

wxString LoginFailureText(CK_RV rv, bool isSOPIN, const wxString& prefix)
{
    // IsWrongPINResult leaves out the locked result, because asking again would not help there;
    // its text still belongs to the PIN messages.
    if (IsWrongPINResult(rv) || rv == CKR_PIN_LOCKED)
        return GetPINErrorText(rv, isSOPIN, prefix);
    return GetCryptokiErrorText(rv, prefix);
}
