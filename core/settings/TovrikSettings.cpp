// TovrikSettings.cpp - the settings file, its defaults and its digest.
#include "TovrikSettings.h"

#include "PrivateFolder.h"
#include "SettingsFile.h"

#include <openssl/evp.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>

#include <unistd.h>

#include <algorithm>
#include <numeric>

namespace {

// Expands the settings table into rows, key names and accessors, and keeps the values in a
// wxFileConfig held in memory. Opening parses the file's text and then either writes the defaults
// or compares the stored digest with a fresh one. Getters and setters go through the Read and
// Write helpers, which touch memory only; the save path adds the digest and hands the whole text
// to ReplaceSettingsFile. The lock is recursive because methods that hold it call helpers that
// take it again.
enum class Kind { Flag, Number, Text, LanguageName, LogFile };

struct SettingRow {
    const char* key;
    Kind kind;
    const char* defaultValue;   // a log file's name for LogFile
    int filePosition;
};

#define TOVRIK_SETTING_ROW(Key, KindName, Default, FilePosition) \
    {#Key, Kind::KindName, Default, FilePosition},
constexpr SettingRow Rows[] = {TOVRIK_SETTINGS_TABLE(TOVRIK_SETTING_ROW)};
#undef TOVRIK_SETTING_ROW

// Sizes the sort order and the permutation check, so both follow the table.
constexpr size_t RowCount = std::size(Rows);

// Every file position 1..45 must be used exactly once, or SetDefaults would
// leave a key out of a new file.
constexpr bool FilePositionsArePermutation()
{
    // Slot 0 stays unused, so a position indexes the array directly.
    bool seen[RowCount + 1] = {};
    for (const SettingRow& row : Rows) {
        // The range tests must come before the lookup, as they keep the index inside the array.
        // With as many rows as positions, no repeat also means no gap.
        if (row.filePosition < 1 || row.filePosition > static_cast<int>(RowCount) || seen[row.filePosition])
            return false;
        seen[row.filePosition] = true;
    }
    return true;
}
// SettingsKeys has a fixed size of 45; with fewer rows its last entries would be null pointers,
// which DigestOf would then read.
static_assert(RowCount == 45);
static_assert(FilePositionsArePermutation());

// Not a row of the table, so the digest never covers itself and storing it does not change the
// next result.
const char* const HashKey = "Hash";

wxString RunningExecutablePath()
{
    return wxStandardPaths::Get().GetExecutablePath();
}

// Two digits per byte keep leading zeros: byte 10 gives "0a", and the 20 bytes of a SHA-1 give 40
// characters.
wxString HexDigest(const unsigned char* bytes, unsigned int length)
{
    wxString hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += wxString::Format("%02x", bytes[i]);
    return hex;
}

}  // namespace

#define TOVRIK_SETTING_NAME(Key, Kind, Default, FilePosition) #Key,
const std::array<const char*, 45> TovrikSettings::SettingsKeys = {
    TOVRIK_SETTINGS_TABLE(TOVRIK_SETTING_NAME)};
#undef TOVRIK_SETTING_NAME

// executablePath must be set before Open runs, because writing the defaults derives the log folder
// from it.
TovrikSettings::TovrikSettings()
    : executablePath(RunningExecutablePath())
{
    Open(wxString::FromUTF8(tovrik::config::PrivateFolderPath()));
}

TovrikSettings::TovrikSettings(const wxString& configFolder, const wxString& executable)
    : executablePath(executable)
{
    Open(configFolder);
}

TovrikSettings::~TovrikSettings()
{
    // Autosave is off: unsaved setter changes are dropped, never written
    // without their digest.
    delete config;
}

// Ends in one of three ways: a file that was read and matches its digest is used as it is; one
// that was read but is damaged or does not match is deleted and flagged; in every other state the
// defaults are written, and they reach the disk only if filePath was set.
void TovrikSettings::Open(const wxString& configFolder)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    tampered = false;
    filePath.clear();
    std::string contents;
    // Starting from Unusable lets a refused folder take the same path as a refused file.
    auto state = tovrik::settings::FileState::Unusable;
    if (tovrik::config::PreparePrivateFolder(configFolder.utf8_string())) {
        const wxString path = wxFileName(configFolder, FileName).GetFullPath();
        state = tovrik::settings::ReadSettingsFile(path.utf8_string(), contents);
        // Anything but a regular file at the path is refused and left as it
        // is: the settings then live in memory for this run, as they do
        // when the folder cannot be used.
        if (state != tovrik::settings::FileState::Unusable)
            filePath = path;
    }
    const bool damaged = state == tovrik::settings::FileState::Read &&
                         !tovrik::settings::IsWellFormedSettingsText(contents);
    if (damaged)
        contents.clear();
    {
        // Only well-formed text reaches the toolkit's parser; anything it
        // might still report stays quiet, as the utility's own notice is the
        // one message the user sees.
        wxLogNull quiet;
        // The stream reads directly from contents, which has to outlive the parsing done in the
        // wxFileConfig constructor.
        wxMemoryInputStream stream(contents.data(), contents.size());
        config = new wxFileConfig(stream, wxConvAuto());
    }
    config->DisableAutoSave();

    if (state != tovrik::settings::FileState::Read) {
        SetDefaultsLocked();
        return;
    }
    wxString stored;
    config->Read(HashKey, &stored);
    // A file without a Hash entry leaves stored empty and so counts as a mismatch. No defaults are
    // written in this branch: config keeps whatever was parsed, which is nothing for a damaged
    // file.
    if (damaged || DigestOf(*config) != stored) {
        unlink(filePath.utf8_string().c_str());
        tampered = true;
    }
}

// For example, /opt/tovrik/bin/Tovrik(BR) loses its file name and then bin, which gives
// /opt/tovrik/Middleware/Logs/.
wxString TovrikSettings::GetDefaultLogFolder() const
{
    // The parent of the program's folder, as the middleware installs its
    // logs beside the program folder.
    wxFileName folder = wxFileName::DirName(wxFileName(executablePath).GetPath());
    // A program directly in the root folder has no directory left to remove.
    if (folder.GetDirCount() > 0)
        folder.RemoveLastDir();
    folder.AppendDir("Middleware");
    folder.AppendDir("Logs");
    // The trailing separator is required, since callers append the file name directly.
    return folder.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
}

// Gives an empty string for a key that is not a LogFile row.
wxString TovrikSettings::DefaultLogLocation(const char* locationKey) const
{
    for (const SettingRow& row : Rows)
        if (row.kind == Kind::LogFile && wxStrcmp(row.key, locationKey) == 0)
            return GetDefaultLogFolder() + row.defaultValue;
    return wxString();
}

// Holding the lock across both steps keeps a setter on another thread from turning the switch on
// between the test and the reset.
void TovrikSettings::ResetLogLocationIfDisabled(const char* switchKey, const char* locationKey)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!ReadFlag(switchKey))
        WriteText(locationKey, DefaultLogLocation(locationKey));
}

// Keys and values are joined without separators, so a default file's input begins
// "DefaultLanguagePortugueseIsLaunchAtStartup0". Takes no lock itself; SaveWithHashLocked calls it
// with the lock held.
wxString TovrikSettings::DigestOf(const wxFileConfig& values)
{
    wxString input;
    for (const char* key : SettingsKeys) {
        // Declared inside the loop so that a missing key adds an empty value, not the one read
        // before it.
        wxString value;
        values.Read(key, &value);
        input << key << value;
    }
    // One byte per character; characters above U+007F become '_'.
    const wxScopedCharBuffer bytes = input.ToAscii();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(bytes.data(), input.length(), digest, &digestLength, EVP_sha1(), nullptr) != 1)
        return wxString();   // never matches a stored digest
    return HexDigest(digest, digestLength);
}

bool TovrikSettings::SaveWithHash()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return SaveWithHashLocked();
}

// The caller must hold the lock, so that no setter changes a value between computing the digest
// and writing out the text.
bool TovrikSettings::SaveWithHashLocked()
{
    config->Write(HashKey, DigestOf(*config));
    if (filePath.empty())
        return false;   // the settings live in memory only
    // Building the text in memory first means a failed conversion returns before the file is
    // touched.
    wxMemoryOutputStream stream;
    if (!config->Save(stream, wxConvAuto()))
        return false;
    std::string contents(stream.GetSize(), '\0');
    stream.CopyTo(contents.data(), contents.size());
    return tovrik::settings::ReplaceSettingsFile(filePath.utf8_string(), contents);
}

void TovrikSettings::SetDefaults()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    SetDefaultsLocked();
}

// Needs the lock held. Existing values of the table's keys are overwritten, and the result of the
// save is not passed on.
void TovrikSettings::SetDefaultsLocked()
{
    size_t order[RowCount];
    std::iota(std::begin(order), std::end(order), 0);
    // Sorts indices because Rows itself must stay in digest order. IsPINCacheEnabled, the last
    // row, is written tenth, and MaxRSAKeyPairs lands between positions 12 and 14.
    std::sort(std::begin(order), std::end(order),
              [](size_t a, size_t b) { return Rows[a].filePosition < Rows[b].filePosition; });

    const wxString logFolder = GetDefaultLogFolder();
    for (size_t index : order) {
        const SettingRow& row = Rows[index];
        switch (row.kind) {
        case Kind::Flag:
            WriteFlag(row.key, wxString(row.defaultValue) == "1");
            break;
        case Kind::Number:
            WriteNumber(row.key, wxAtoi(row.defaultValue));
            break;
        case Kind::Text:
            WriteText(row.key, wxString::FromUTF8(row.defaultValue));
            break;
        case Kind::LanguageName:
            // Runs before any catalog is loaded, so this is the English name,
            // which is also the catalog's file name.
            WriteText(row.key, wxGetTranslation(row.defaultValue));
            break;
        case Kind::LogFile:
            WriteText(row.key, logFolder + row.defaultValue);
            break;
        }
    }
    SaveWithHashLocked();
}

// A missing key reads as false, not as its table default: IsAskOnExit would give false although
// its default is "1". ReadNumber and ReadText likewise fall back to 0 and an empty string.
bool TovrikSettings::ReadFlag(const char* key) const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    bool value = false;
    config->Read(key, &value, false);
    return value;
}

int TovrikSettings::ReadNumber(const char* key) const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    int value = 0;
    config->Read(key, &value, 0);
    return value;
}

wxString TovrikSettings::ReadText(const char* key) const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    wxString value;
    config->Read(key, &value);
    return value;
}

void TovrikSettings::WriteFlag(const char* key, bool value)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    config->Write(key, value);
}

void TovrikSettings::WriteNumber(const char* key, int value)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    config->Write(key, static_cast<long>(value));
}

void TovrikSettings::WriteText(const char* key, const wxString& value)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    config->Write(key, value);
}

// One macro per kind, matching the declarations in the header; a new kind needs an entry in both
// places, in Kind and in the switch of SetDefaultsLocked.
#define TOVRIK_DEFINE_Flag(Key)                                              \
    bool TovrikSettings::Get##Key() const { return ReadFlag(#Key); }         \
    void TovrikSettings::Set##Key(bool value) { WriteFlag(#Key, value); }
#define TOVRIK_DEFINE_Number(Key)                                            \
    int TovrikSettings::Get##Key() const { return ReadNumber(#Key); }        \
    void TovrikSettings::Set##Key(const int& value) { WriteNumber(#Key, value); }
#define TOVRIK_DEFINE_Text(Key)                                              \
    wxString TovrikSettings::Get##Key() const { return ReadText(#Key); }     \
    void TovrikSettings::Set##Key(wxString value) { WriteText(#Key, value); }
#define TOVRIK_DEFINE_LanguageName(Key) TOVRIK_DEFINE_Text(Key)
#define TOVRIK_DEFINE_LogFile(Key) TOVRIK_DEFINE_Text(Key)
// Pastes the kind onto the macro name: the AutoLogoutTime row picks TOVRIK_DEFINE_Number, which
// defines GetAutoLogoutTime and SetAutoLogoutTime.
#define TOVRIK_DEFINE_ACCESSORS(Key, Kind, Default, FilePosition) TOVRIK_DEFINE_##Kind(Key)
TOVRIK_SETTINGS_TABLE(TOVRIK_DEFINE_ACCESSORS)
#undef TOVRIK_DEFINE_ACCESSORS
