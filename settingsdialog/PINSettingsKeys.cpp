// PINSettingsKeys.cpp - one table of accessors per PIN kind.
#include "PINSettingsKeys.h"

#include "TovrikSettings.h"

namespace {

using S = TovrikSettings;
// Pointers to a getter and setter of the settings class. The setter's parameter is a const
// reference here and a value in the other two structs, because a member pointer's type must match
// the method's signature exactly.
struct NumberKey {
    int (S::*get)() const;
    void (S::*set)(const int&);
};
struct FlagKey {
    bool (S::*get)() const;
    void (S::*set)(bool);
};
struct TextKey {
    wxString (S::*get)() const;
    void (S::*set)(wxString);
};
// The tables below fill this by position. The four number keys after defaultValue share one type,
// as do the four flags, so a swapped pair would still compile and exchange two settings without
// notice; keep the order of members and initializers the same.
struct PINKeys {
    NumberKey type;
    TextKey defaultValue;
    NumberKey errorLimit, minLength, maxLength, randomLength;
    FlagKey numbers, uppercase, lowercase, symbols;
};

// Each line pairs the getter and setter of one setting; both must name the same one, or a load
// followed by a store would move a value.
const PINKeys kSOKeys = {
    {&S::GetSOPINType, &S::SetSOPINType},
    {&S::GetSOPINDefaultValue, &S::SetSOPINDefaultValue},
    {&S::GetSOPINErrorLimit, &S::SetSOPINErrorLimit},
    {&S::GetSOPINMinLength, &S::SetSOPINMinLength},
    {&S::GetSOPINMaxLength, &S::SetSOPINMaxLength},
    {&S::GetRandomSOPINLength, &S::SetRandomSOPINLength},
    {&S::GetIsRandomSOPINUseNumbers, &S::SetIsRandomSOPINUseNumbers},
    {&S::GetIsRandomSOPINUseUppercaseLetters, &S::SetIsRandomSOPINUseUppercaseLetters},
    {&S::GetIsRandomSOPINUseLowercaseLetters, &S::SetIsRandomSOPINUseLowercaseLetters},
    {&S::GetIsRandomSOPINUseSymbols, &S::SetIsRandomSOPINUseSymbols},
};
const PINKeys kUserKeys = {
    {&S::GetUserPINType, &S::SetUserPINType},
    {&S::GetUserPINDefaultValue, &S::SetUserPINDefaultValue},
    {&S::GetUserPINErrorLimit, &S::SetUserPINErrorLimit},
    {&S::GetUserPINMinLength, &S::SetUserPINMinLength},
    {&S::GetUserPINMaxLength, &S::SetUserPINMaxLength},
    {&S::GetRandomUserPINLength, &S::SetRandomUserPINLength},
    {&S::GetIsRandomUserPINUseNumbers, &S::SetIsRandomUserPINUseNumbers},
    {&S::GetIsRandomUserPINUseUppercaseLetters, &S::SetIsRandomUserPINUseUppercaseLetters},
    {&S::GetIsRandomUserPINUseLowercaseLetters, &S::SetIsRandomUserPINUseLowercaseLetters},
    {&S::GetIsRandomUserPINUseSymbols, &S::SetIsRandomUserPINUseSymbols},
};

// Only 0 selects the SO table; 1 and every other value give the User table. The reference is to a
// constant of this file, so it stays valid.
const PINKeys& KeysOf(int userType)
{
    return userType == 0 ? kSOKeys : kUserKeys;
}

}  // namespace

PINPageValues LoadPINSettings(const TovrikSettings& settings, int userType)
{
    const PINKeys& keys = KeysOf(userType);
    PINPageValues values;
    // The outer parentheses are required: a call binds tighter than .*, so without them the member
    // pointer itself would be called.
    values.type = (settings.*keys.type.get)();
    values.defaultValue = (settings.*keys.defaultValue.get)();
    values.errorLimit = (settings.*keys.errorLimit.get)();
    values.minLength = (settings.*keys.minLength.get)();
    values.maxLength = (settings.*keys.maxLength.get)();
    values.randomLength = (settings.*keys.randomLength.get)();
    values.classes.numbers = (settings.*keys.numbers.get)();
    values.classes.uppercase = (settings.*keys.uppercase.get)();
    values.classes.lowercase = (settings.*keys.lowercase.get)();
    values.classes.symbols = (settings.*keys.symbols.get)();
    return values;
}

// Counterpart of LoadPINSettings over the same table, so a loaded record goes back to the settings
// it came from. Values are passed on as they are; no range is checked here.
void StorePINSettings(TovrikSettings& settings, int userType, const PINPageValues& values)
{
    const PINKeys& keys = KeysOf(userType);
    (settings.*keys.type.set)(values.type);
    (settings.*keys.defaultValue.set)(values.defaultValue);
    (settings.*keys.errorLimit.set)(values.errorLimit);
    (settings.*keys.minLength.set)(values.minLength);
    (settings.*keys.maxLength.set)(values.maxLength);
    (settings.*keys.randomLength.set)(values.randomLength);
    (settings.*keys.numbers.set)(values.classes.numbers);
    (settings.*keys.uppercase.set)(values.classes.uppercase);
    (settings.*keys.lowercase.set)(values.classes.lowercase);
    (settings.*keys.symbols.set)(values.classes.symbols);
}
