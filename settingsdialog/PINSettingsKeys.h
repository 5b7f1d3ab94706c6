// PINSettingsKeys.h - the ten settings of one PIN kind (User or SO), read
// and written as one record.
#ifndef TOVRIK_SETTINGSDIALOG_PINSETTINGSKEYS_H
#define TOVRIK_SETTINGSDIALOG_PINSETTINGSKEYS_H

#include "SettingsRules.h"

class TovrikSettings;

// userType 1 is the User PIN, 0 the SO PIN.
PINPageValues LoadPINSettings(const TovrikSettings& settings, int userType);
// Writes in the store's page order: type, default value, error limit,
// minimum and maximum length, random length, numbers, uppercase,
// lowercase, symbols.
void StorePINSettings(TovrikSettings& settings, int userType, const PINPageValues& values);

#endif
