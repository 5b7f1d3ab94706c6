// TovrikSettings.h - the utility's settings store.
//
// The 45 settings live in one configuration file, Tovrik_BR.CFG, guarded by
// a SHA-1 digest stored in the same file under "Hash". A file whose digest
// does not match is deleted when the store is opened (IsTampered() tells the
// caller, who ends the program; the next start writes the defaults).
//
// Setters change memory only. Callers end a batch of changes with
// SaveWithHash(); the destructor never writes, so a forgotten save loses the
// unsaved changes instead of leaving a file whose digest no longer matches
// (which would wipe every setting at the next start).
//
// The file lives in a private per-user folder: $TOVRIK_CONFIG_DIR when set,
// else $XDG_CONFIG_HOME/tovrik, else ~/.config/tovrik; the folder is kept at
// mode 0700 and the file at 0600. A folder that is a symbolic link or belongs
// to another user is not used: the settings then live in memory for this run.
//
// Getters may be called from worker threads while the user-interface thread
// uses setters; every access holds the store's lock.
#ifndef TOVRIK_SETTINGS_H
#define TOVRIK_SETTINGS_H

#include "SettingsTable.h"

#include <wx/string.h>

#include <array>
#include <mutex>

class wxFileConfig;

// The middleware component whose log settings WriteLogRegistry copies.
enum class LogComponent : int { CSP = 0, KSP = 1, PKCS11 = 2 };

class TovrikSettings {
public:
    // The user's settings folder and the running program's path.
    TovrikSettings();
    // An explicit folder that holds (or will hold) Tovrik_BR.CFG, and the
    // program path from which the default log folder and the start-up entry
    // are derived.
    TovrikSettings(const wxString& configFolder, const wxString& executablePath);
    virtual ~TovrikSettings();

    TovrikSettings(const TovrikSettings&) = delete;
    TovrikSettings& operator=(const TovrikSettings&) = delete;

    // The key names in digest order.
    static const std::array<const char*, 45> SettingsKeys;
    static constexpr const char* FileName = "Tovrik_BR.CFG";

    // True when opening found a digest mismatch and deleted the file.
    bool IsTampered() const { return tampered; }
    // The full path of the configuration file; empty when the folder could
    // not be used and the settings live in memory only.
    wxString GetFilePath() const { return filePath; }

    // Writes every default, then saves with the digest.
    void SetDefaults();
    // The digest stored under "Hash" for the values in `values`: SHA-1 over
    // every key and its value in SettingsKeys order, one byte per character
    // (characters above U+007F count as '_'), as lower-case hex.
    static wxString DigestOf(const wxFileConfig& values);
    // Writes the digest of the current values under "Hash" and the file.
    // False when the file could not be written (or the settings live in
    // memory only); the values stay in the store either way.
    bool SaveWithHash();

    // The middleware log folder the log locations default to: the parent of
    // the program's folder, then Middleware/Logs/.
    wxString GetDefaultLogFolder() const;

#define TOVRIK_ACCESSORS_Flag(Key) \
    bool Get##Key() const;         \
    void Set##Key(bool value);
#define TOVRIK_ACCESSORS_Number(Key) \
    int Get##Key() const;            \
    void Set##Key(const int& value);
#define TOVRIK_ACCESSORS_Text(Key) \
    wxString Get##Key() const;     \
    void Set##Key(wxString value);
#define TOVRIK_ACCESSORS_LanguageName(Key) TOVRIK_ACCESSORS_Text(Key)
#define TOVRIK_ACCESSORS_LogFile(Key) TOVRIK_ACCESSORS_Text(Key)
#define TOVRIK_DECLARE_ACCESSORS(Key, Kind, Default, FilePosition) TOVRIK_ACCESSORS_##Kind(Key)
    TOVRIK_SETTINGS_TABLE(TOVRIK_DECLARE_ACCESSORS)
#undef TOVRIK_DECLARE_ACCESSORS

    // Registry writers: copy settings to where the platform and the maker's
    // middleware read them. Keys are opened, never created; failures are
    // silent (without the middleware installed only the start-up entry is
    // written). Both registry views are written: the 32-bit view receives
    // the x86 settings, the 64-bit view the x64 settings.
    void WriteLaunchAtStartupRegistry(bool enable);
    void WritePINCacheRegistry(bool enable);
    // A log that is switched off gets its location setting reset to the
    // default first; the caller's SaveWithHash keeps the reset.
    void WriteLogRegistry(LogComponent component);

    // The translated strength band ("VERY WEAK" .. "VERY STRONG") of a PIN.
    void GetPINStrengthText(const wxString& pin, wxString& strength) const;

private:
    void Open(const wxString& configFolder);
    bool SaveWithHashLocked();
    void SetDefaultsLocked();

    bool ReadFlag(const char* key) const;
    int ReadNumber(const char* key) const;
    wxString ReadText(const char* key) const;
    void WriteFlag(const char* key, bool value);
    void WriteNumber(const char* key, int value);
    void WriteText(const char* key, const wxString& value);

    // The default of a log location key: the log folder and its file name.
    wxString DefaultLogLocation(const char* locationKey) const;
    // Sets the log location to its default when its switch is off.
    void ResetLogLocationIfDisabled(const char* switchKey, const char* locationKey);

    bool tampered = false;
    wxFileConfig* config = nullptr;
    wxString filePath;
    wxString executablePath;
    mutable std::recursive_mutex lock;
};

#endif
