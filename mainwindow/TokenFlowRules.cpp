#include "TokenFlowRules.h"

#include "TextConversion.h"
#include "TovrikCryptoki.h"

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
    // The serial is what tells two cards apart, so the label gives way:
    // it is cut, on a character boundary, to the room the token's label
    // field leaves beside "_" and the whole serial.
    const wxString suffix = wxString::Format("_%s", serialNumber);
    const std::size_t suffixBytes = Utf8Length(suffix);
    const std::size_t room = suffixBytes < kTokenLabelBytes ? kTokenLabelBytes - suffixBytes : 0;
    return Utf8Prefix(labelSetting, room) + suffix;
}
