#include "TokenFlowRules.h"

unsigned long LoginPromptLimit(CK_ULONG tokenMaxPinLen)
{
    return tokenMaxPinLen > 8 ? 16 : 8;
}

bool IsWrongPINResult(CK_RV rv)
{
    return (rv >= TVL_CKR_PIN_RETRIES_01 && rv <= TVL_CKR_PIN_RETRIES_14) ||
           rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LEN_RANGE;
}

bool IsRecoverableLoginResult(CK_RV rv)
{
    return rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_USER_ALREADY_LOGGED_IN ||
           rv == CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
}

bool Is32KModel(const wxString& model)
{
    return model == "Vexo5-32" || model == "LMT32";
}

CK_BYTE Nsh1Flag(bool is32KModel)
{
    return is32KModel ? 0 : 1;
}

wxString InitializationLabel(const wxString& labelSetting, bool appendSerialNumber,
                             const wxString& serialNumber)
{
    if (!appendSerialNumber)
        return labelSetting;
    return labelSetting + wxString::Format("_%s", serialNumber);
}
