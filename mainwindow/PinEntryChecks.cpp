#include "PinEntryChecks.h"

#include <wx/intl.h>

#include "CharacterCheck.h"

namespace {

// The User text for userType 1 (or anything but 0), the SO text for 0.
wxString Pick(int userType, const char* userText, const char* soText)
{
    return wxGetTranslation(userType == 0 ? soText : userText);
}

}  // namespace

ChangePINObjection CheckChangePINEntry(bool currentShown, int userType, const wxString& current,
                                       const wxString& newPIN, const wxString& verify,
                                       int minLength)
{
    ChangePINObjection result;
    auto object = [&](int step, wxString message, PinField focus) {
        result.step = step;
        result.message = std::move(message);
        result.focus = focus;
        return result;
    };

    if (currentShown && current.empty())
        return object(1, Pick(userType, wxTRANSLATE("Please input current User PIN."),
                              wxTRANSLATE("Please input current SO PIN.")),
                      PinField::Current);
    if (currentShown && newPIN == current)
        return object(2, Pick(userType, wxTRANSLATE("Please input a new User PIN."),
                              wxTRANSLATE("Please input a new SO PIN.")),
                      PinField::New);
    if (newPIN.empty())
        return object(3, Pick(userType, wxTRANSLATE("Please input new User PIN."),
                              wxTRANSLATE("Please input new SO PIN.")),
                      PinField::New);
    if (!HasValidCharacters(newPIN)) {
        result.selectAllNew = true;
        return object(4, Pick(userType, wxTRANSLATE("Please input a valid User PIN value."),
                              wxTRANSLATE("Please input a valid SO PIN value.")),
                      PinField::New);
    }
    if (static_cast<long>(newPIN.length()) < minLength)
        return object(5,
                      wxString::Format(Pick(userType,
                                            wxTRANSLATE("User PIN must be at least %d characters long."),
                                            wxTRANSLATE("SO PIN must be at least %d characters long.")),
                                       minLength),
                      PinField::New);
    if (verify.empty())
        return object(6, Pick(userType, wxTRANSLATE("Please verify new User PIN."),
                              wxTRANSLATE("Please verify new SO PIN.")),
                      PinField::Verify);
    if (verify != newPIN) {
        result.clearVerify = true;
        return object(7, Pick(userType, wxTRANSLATE("Failed to verify new User PIN."),
                              wxTRANSLATE("Failed to verify new SO PIN.")),
                      PinField::Verify);
    }
    return result;
}

InitPINObjection CheckInitializePIN(int userType, const wxString& pin, const wxString& verify,
                                    int minLength)
{
    InitPINObjection result;
    auto object = [&](int step, wxString message, PinField focus) {
        result.step = step;
        result.message = std::move(message);
        result.focus = focus;
        return result;
    };

    if (pin.empty())
        return object(1, Pick(userType, wxTRANSLATE("Please input User PIN."),
                              wxTRANSLATE("Please input SO PIN.")),
                      PinField::New);
    if (!HasValidCharacters(pin)) {
        result.selectAll = true;
        return object(2, Pick(userType, wxTRANSLATE("Please input a valid User PIN."),
                              wxTRANSLATE("Please input a valid SO PIN.")),
                      PinField::New);
    }
    if (static_cast<long>(pin.length()) < minLength)
        return object(3,
                      wxString::Format(Pick(userType,
                                            wxTRANSLATE("User PIN must be at least %d characters long."),
                                            wxTRANSLATE("SO PIN must be at least %d characters long.")),
                                       minLength),
                      PinField::New);
    if (verify.empty())
        return object(4, Pick(userType, wxTRANSLATE("Please verify User PIN."),
                              wxTRANSLATE("Please verify SO PIN.")),
                      PinField::Verify);
    if (verify != pin)
        return object(5, Pick(userType, wxTRANSLATE("Failed to verify User PIN."),
                              wxTRANSLATE("Failed to verify SO PIN.")),
                      PinField::Verify);
    return result;
}

InitPINsObjection ValidateInitializePINs(const TypedPIN& user, const TypedPIN& so)
{
    InitPINsObjection result;
    if (user.typed) {
        result.userType = 1;
        result.objection = CheckInitializePIN(1, user.pin, user.verify, user.minLength);
        if (!result.Passed())
            return result;
    }
    if (so.typed) {
        result.userType = 0;
        result.objection = CheckInitializePIN(0, so.pin, so.verify, so.minLength);
    }
    return result;
}
