// The registry layer: a file-backed store that stands in for the Windows
// registry, so code that was written against the registry keeps its shape.
//
// Two hives (local machine, current user), each with a separate 32-bit and
// 64-bit view. Key paths use backslashes ("SOFTWARE\Tarvello Ltd.\Vexo5 SDK");
// key and value names compare case-insensitively (ASCII letters), and keep
// the spelling they were created with. String data is in the platform's byte
// format: UTF-16LE with a terminating NUL; multi-strings end with two NULs.
//
// Where the store lives: $TOVRIK_REGISTRY_DIR, else $XDG_DATA_HOME/tovrik/registry,
// else ~/.local/share/tovrik/registry (created 0700). The folder is read on
// every call, so tests may point it elsewhere with setenv between calls.
// Several processes and threads may share the store: every change holds an
// exclusive file lock and replaces the hive file atomically.
// Each hive file ends with a checksum line. A hive file that is cut short,
// changed on disk, or is not a regular file (a link, a FIFO, a folder)
// answers ERROR_BADDB to every call on that hive and is never rewritten.
// A hive file (HKLM-64.reg and so on) or a store folder whose owner write bit
// is off is read-only: changes answer ERROR_ACCESS_DENIED, as a machine hive
// does for a user without administrator rights.
//
// Results are the Win32 codes (LSTATUS). QueryValue follows the Win32 size
// rules: with no buffer it reports the size needed; with a buffer that is too
// small it answers ERROR_MORE_DATA and the size needed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik::registry {

using LSTATUS = int32_t;

inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_INVALID_DATA = 13;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
inline constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
inline constexpr LSTATUS ERROR_BADDB = 1009;              // a damaged hive file (left as it is)
inline constexpr LSTATUS ERROR_KEY_DELETED = 1018;        // the open key was deleted since
inline constexpr LSTATUS ERROR_REGISTRY_IO_FAILED = 1016; // the store could not be read or written
inline constexpr LSTATUS ERROR_UNSUPPORTED_TYPE = 1630;   // typed getter met another type

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

enum class Hive { LocalMachine, CurrentUser };

// Default is the program's own view: 64-bit on Linux x86-64.
enum class View { Default, Wow64_32, Wow64_64 };

// An open key. Move-only; closes itself. A default-constructed or moved-from
// Key is not open, and every call on it answers ERROR_INVALID_HANDLE. If the
// key is deleted while open (even if re-created under the same path), calls
// answer ERROR_KEY_DELETED, as on Windows.
class Key {
public:
    Key() = default;
    ~Key() = default;
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool IsOpen() const { return open_; }
    void Close();

    Hive GetHive() const { return hive_; }
    View GetView() const { return view_; }            // never Default once open
    const std::u16string& GetPath() const { return path_; }  // as stored, no outer backslashes

private:
    friend struct KeyAccess;
    bool open_ = false;
    Hive hive_ = Hive::CurrentUser;
    View view_ = View::Wow64_64;
    std::u16string path_;
    uint64_t id_ = 0;   // identity of the key in its hive; a re-created key gets a new one
};

// --- Keys -----------------------------------------------------------------

// Opens an existing key; never creates. ERROR_FILE_NOT_FOUND when missing.
// An empty path opens the root of the hive.
LSTATUS OpenKey(Hive hive, const std::u16string& path, View view, Key& out);
// Opens a key below an open key (RegOpenKeyEx with a parent handle).
LSTATUS OpenKey(const Key& parent, const std::u16string& subPath, Key& out);

// Opens a key, creating it and any missing parents (installers, tests, tovrikreg).
// `created` (optional) tells whether the key itself was new.
LSTATUS CreateKey(Hive hive, const std::u16string& path, View view, Key& out, bool* created = nullptr);

// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED when it has some,
// as RegDeleteKey). The root of a hive cannot be deleted.
LSTATUS DeleteKey(Hive hive, const std::u16string& path, View view);
// Deletes a key with all its sub-keys and values (RegDeleteTree).
LSTATUS DeleteTree(Hive hive, const std::u16string& path, View view);

// Names of the direct sub-keys and of the values, in creation order.
LSTATUS EnumKeys(const Key& key, std::vector<std::u16string>& names);
LSTATUS EnumValues(const Key& key, std::vector<std::u16string>& names);

// --- Values (raw bytes, Win32 semantics) ----------------------------------

// Stores `size` bytes under `name` (empty name: the key's default value).
// REG_DWORD data must be exactly 4 bytes; `data` may be NULL only when size is 0.
LSTATUS SetValue(Key& key, const std::u16string& name, uint32_t type, const uint8_t* data, uint32_t size);

// Win32 size rules: `type` and `size` are optional outputs; with `data` NULL
// *size receives the size needed; with *size too small the answer is
// ERROR_MORE_DATA, *size the size needed and `data` untouched. `data` without
// `size` is ERROR_INVALID_PARAMETER.
LSTATUS QueryValue(const Key& key, const std::u16string& name, uint32_t* type, uint8_t* data, uint32_t* size);

LSTATUS DeleteValue(Key& key, const std::u16string& name);

// RegGetValue without flags: opens `path`, queries `name`, closes it.
LSTATUS GetValue(Hive hive, const std::u16string& path, View view, const std::u16string& name,
                 uint32_t* type, uint8_t* data, uint32_t* size);

// --- Convenience for callers that hold text --------------------------------
// The string getters accept REG_SZ and REG_EXPAND_SZ (no expansion) and
// answer ERROR_UNSUPPORTED_TYPE for other types; data without its NUL is
// accepted; a trailing NUL is not part of the result.

LSTATUS SetString(Key& key, const std::u16string& name, std::u16string_view value);
LSTATUS SetString(Key& key, const std::u16string& name, std::string_view utf8Value);
LSTATUS GetString(const Key& key, const std::u16string& name, std::u16string& value);
LSTATUS GetString(const Key& key, const std::u16string& name, std::string& utf8Value);

LSTATUS SetDword(Key& key, const std::u16string& name, uint32_t value);
// ERROR_UNSUPPORTED_TYPE for another type; ERROR_INVALID_DATA when not 4 bytes.
LSTATUS GetDword(const Key& key, const std::u16string& name, uint32_t& value);

// Entries may not be empty (an empty entry would end the list early):
// ERROR_INVALID_PARAMETER.
LSTATUS SetMultiString(Key& key, const std::u16string& name, const std::vector<std::u16string>& values);
LSTATUS SetMultiString(Key& key, const std::u16string& name, const std::vector<std::string>& utf8Values);
LSTATUS GetMultiString(const Key& key, const std::u16string& name, std::vector<std::u16string>& values);

// --- Helpers ---------------------------------------------------------------

// UTF-8 <-> UTF-16 (invalid input becomes U+FFFD). The setters that take
// UTF-8 refuse invalid input with ERROR_INVALID_PARAMETER instead.
bool IsValidUtf8(std::string_view utf8);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The folder the store uses now (see the top of this file).
std::string RootDirectory();

}  // namespace tovrik::registry
