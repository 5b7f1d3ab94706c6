// SettingsTable.h - the one list of the utility's 45 settings.
//
// The rows stand in digest order: the settings digest concatenates the keys
// in exactly this order, so a row must never move. The last column is the
// position at which a new file receives the key (the file keeps entries in
// the order they were first written, which differs from the digest order).
//
//   X(Key, Kind, Default, FilePosition)
//
// Kinds: Flag (bool, stored 1/0), Number (int, decimal), Text (wxString),
// LanguageName (Text whose default passes the translation lookup), LogFile
// (Text whose default is the middleware log folder followed by the name).
#ifndef TOVRIK_SETTINGS_TABLE_H
#define TOVRIK_SETTINGS_TABLE_H

#define TOVRIK_SETTINGS_TABLE(X)                                          \
    X(DefaultLanguage, LanguageName, wxTRANSLATE("Portuguese"), 1)        \
    X(IsLaunchAtStartup, Flag, "0", 2)                                    \
    X(IsMinimizeToTray, Flag, "0", 3)                                     \
    X(IsAskOnExit, Flag, "1", 4)                                          \
    X(IsAskChangeDefaultPin, Flag, "1", 5)                                \
    X(IsAutoLogout, Flag, "0", 6)                                         \
    X(AutoLogoutTime, Number, "1", 7)                                     \
    X(IsInstallCertificate, Flag, "1", 8)                                 \
    X(IsRemoveCertificate, Flag, "1", 9)                                  \
    X(TokenLabel, Text, "TVL Card OS 5", 11)                              \
    X(IsAppendSerialNumberToLabel, Flag, "0", 12)                         \
    X(UserPINType, Number, "0", 14)                                       \
    X(UserPINDefaultValue, Text, "40718293", 15)                          \
    X(UserPINMinLength, Number, "4", 17)                                  \
    X(UserPINMaxLength, Number, "8", 18)                                  \
    X(UserPINErrorLimit, Number, "5", 16)                                 \
    X(RandomUserPINLength, Number, "8", 19)                               \
    X(IsRandomUserPINUseNumbers, Flag, "1", 20)                           \
    X(IsRandomUserPINUseUppercaseLetters, Flag, "1", 21)                  \
    X(IsRandomUserPINUseLowercaseLetters, Flag, "1", 22)                  \
    X(IsRandomUserPINUseSymbols, Flag, "1", 23)                           \
    X(SOPINType, Number, "0", 24)                                         \
    X(SOPINDefaultValue, Text, "40718293", 25)                            \
    X(SOPINMinLength, Number, "4", 27)                                    \
    X(SOPINMaxLength, Number, "8", 28)                                    \
    X(SOPINErrorLimit, Number, "5", 26)                                   \
    X(RandomSOPINLength, Number, "8", 29)                                 \
    X(IsRandomSOPINUseNumbers, Flag, "1", 30)                             \
    X(IsRandomSOPINUseUppercaseLetters, Flag, "1", 31)                    \
    X(IsRandomSOPINUseLowercaseLetters, Flag, "1", 32)                    \
    X(IsRandomSOPINUseSymbols, Flag, "1", 33)                             \
    X(MaxRSAKeyPairs, Number, "10", 13)                                   \
    X(IsCSPx86LogEnabled, Flag, "0", 34)                                  \
    X(CSPx86LogLocation, LogFile, "CSP_x86.LOG", 35)                      \
    X(IsCSPx64LogEnabled, Flag, "0", 36)                                  \
    X(CSPx64LogLocation, LogFile, "CSP_x64.LOG", 37)                      \
    X(IsKSPx86LogEnabled, Flag, "0", 38)                                  \
    X(KSPx86LogLocation, LogFile, "KSP_x86.LOG", 39)                      \
    X(IsKSPx64LogEnabled, Flag, "0", 40)                                  \
    X(KSPx64LogLocation, LogFile, "KSP_x64.LOG", 41)                      \
    X(IsPKCS11x86LogEnabled, Flag, "0", 42)                               \
    X(PKCS11x86LogLocation, LogFile, "PKCS_x86.LOG", 43)                  \
    X(IsPKCS11x64LogEnabled, Flag, "0", 44)                               \
    X(PKCS11x64LogLocation, LogFile, "PKCS_x64.LOG", 45)                  \
    X(IsPINCacheEnabled, Flag, "1", 10)

#endif
