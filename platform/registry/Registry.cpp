// The registry calls: each one reads or updates one hive file (see HiveStore).
#include "Registry.h"

#include <cstring>
#include <utility>

#include "HiveStore.h"

namespace tovrik::registry {

using detail::HiveData;
using detail::StoredKey;
using detail::StoredValue;

// Windows limits, kept so that data written here also fits there.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

// The one door to the private fields of Key, for the free functions below. Fill takes the path
// from the stored key and not from the caller, so an open handle carries the stored spelling. Id
// is here because Key has no public getter for it.
struct KeyAccess {
    static void Fill(Key& key, Hive hive, View view, const StoredKey& stored)
    {
        key.open_ = true;
        key.hive_ = hive;
        key.view_ = view;
        key.path_ = stored.path;
        key.id_ = stored.id;
    }
    static uint64_t Id(const Key& key) { return key.id_; }
};

// The default member values are in place before the body runs, so the assignment below works on a
// closed key.
Key::Key(Key&& other) noexcept { *this = std::move(other); }

Key& Key::operator=(Key&& other) noexcept
{
    // Without this test, moving a key onto itself would reach the clear() below and wipe its own
    // path.
    if (this != &other) {
        open_ = std::exchange(other.open_, false);
        hive_ = other.hive_;
        view_ = other.view_;
        path_ = std::move(other.path_);
        // A moved-from string may hold anything, so it is cleared to leave the source in the same
        // state as after Close().
        other.path_.clear();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

// Only the object changes; no hive file is touched, and closing twice does no harm. The hive and
// view keep their old values, which mean nothing while open_ is false.
void Key::Close()
{
    open_ = false;
    path_.clear();
    id_ = 0;
}

namespace {

// Default and Wow64_64 must reach the same hive file, and a handle must never carry Default, so
// the opening, creating and deleting calls pass their view through here first.
View ResolveView(View view)
{
    return view == View::Default ? View::Wow64_64 : view;
}

std::u16string Join(std::u16string_view parent, std::u16string_view child)
{
    // The root has the empty path; without this case its children would get a leading backslash
    // and no longer match normalized paths.
    if (parent.empty()) return std::u16string(child);
    std::u16string out(parent);
    out += u'\\';
    out += child;
    return out;
}

// Splits a key path at its backslashes; empty parts (outer or doubled
// backslashes) are skipped, as callers often write "\SOFTWARE\X\".
LSTATUS SplitPath(std::u16string_view path, std::vector<std::u16string>& parts)
{
    // For "\X\" the ends found are 0, 2 and 3: the first and last parts are empty and skipped, and
    // only "X" is kept. The length limit holds for each part, not for the whole path. A path of
    // nothing but backslashes gives no parts, which means the root.
    parts.clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) {
            if (end - start > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
            parts.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// Gives the form in which paths are looked up: single backslashes between the parts and none
// outside, so "\SOFTWARE\\X\" becomes "SOFTWARE\X". Letter case is left alone. `out` is written
// only on success.
LSTATUS NormalizePath(std::u16string_view path, std::u16string& out)
{
    std::vector<std::u16string> parts;
    if (LSTATUS status = SplitPath(path, parts); status != ERROR_SUCCESS) return status;
    out.clear();
    for (const auto& part : parts) out = Join(out, part);
    return ERROR_SUCCESS;
}

// The stored key an open handle stands for, or why there is none.
LSTATUS Resolve(HiveData& data, const Key& key, StoredKey*& stored)
{
    stored = data.FindKey(key.GetPath());
    // The path alone is not enough: a key deleted and created again sits at the same path with a
    // new id, and the old handle must not reach it.
    if (!stored || stored->id != KeyAccess::Id(key)) return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

// The common frame for reads through a handle: check that it is open, load the hive, find the key
// again, then run `read`. The lookup is repeated on each call because a handle holds only a path
// and an id, no pointer into the hive.
LSTATUS ReadKey(const Key& key, const std::function<LSTATUS(const StoredKey&)>& read)
{
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    return detail::ReadHive(key.GetHive(), key.GetView(), [&](const HiveData& data) {
        StoredKey* stored = nullptr;
        // Resolve takes a non-const hive because UpdateKey writes through the pointer it gets.
        // Here it only looks the key up, and `read` sees the key as const, so the hive is not
        // changed.
        if (LSTATUS status = Resolve(const_cast<HiveData&>(data), key, stored); status != ERROR_SUCCESS) return status;
        return read(*stored);
    });
}

// The writing twin of ReadKey. The id check runs inside the locked update, so the key cannot be
// deleted by another writer between the check and the change. `change` must set its flag, or its
// edits are not written back.
LSTATUS UpdateKey(const Key& key, const std::function<LSTATUS(StoredKey&, bool&)>& change)
{
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    return detail::UpdateHive(key.GetHive(), key.GetView(), [&](HiveData& data, bool& changed) {
        StoredKey* stored = nullptr;
        if (LSTATUS status = Resolve(data, key, stored); status != ERROR_SUCCESS) return status;
        return change(*stored, changed);
    });
}

// A whole value, read in one go so that size and contents match.
LSTATUS ReadValue(const Key& key, const std::u16string& name, StoredValue& out)
{
    return ReadKey(key, [&](const StoredKey& stored) {
        const StoredValue* value = HiveData::FindValue(stored, name);
        if (!value) return ERROR_FILE_NOT_FOUND;
        // Copied out, so that the caller keeps no pointer into hive data that belongs to the
        // callback.
        out = *value;
        return ERROR_SUCCESS;
    });
}

// Writes the low byte first whatever the byte order of the machine: u'A' (0x0041) becomes 41 00.
std::vector<uint8_t> ToBytes(const std::u16string& text)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

std::u16string FromBytes(const std::vector<uint8_t>& bytes)
{
    std::u16string text;
    // Testing i + 1 avoids reading past an odd length and, unlike size() - 1, does not wrap on
    // empty data. The bytes 41 00 42 give just "A".
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    return text;   // an odd last byte is not part of any character
}

LSTATUS SetBytes(Key& key, const std::u16string& name, uint32_t type, const std::vector<uint8_t>& bytes)
{
    return SetValue(key, name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

// --- Keys -------------------------------------------------------------------

LSTATUS OpenKey(Hive hive, const std::u16string& path, View view, Key& out)
{
    // Closed before anything can fail, so after an error `out` never still stands for the key it
    // held before.
    out.Close();
    std::u16string normalized;
    if (LSTATUS status = NormalizePath(path, normalized); status != ERROR_SUCCESS) return status;
    view = ResolveView(view);
    return detail::ReadHive(hive, view, [&](const HiveData& data) {
        const StoredKey* stored = data.FindKey(normalized);
        if (!stored) return ERROR_FILE_NOT_FOUND;
        KeyAccess::Fill(out, hive, view, *stored);
        return ERROR_SUCCESS;
    });
}

LSTATUS OpenKey(const Key& parent, const std::u16string& subPath, Key& out)
{
    // Must come before Close(): with one object in both roles, closing `out` would wipe the
    // parent's path and id before they are used.
    if (&parent == &out) return ERROR_INVALID_PARAMETER;
    out.Close();
    if (!parent.IsOpen()) return ERROR_INVALID_HANDLE;
    std::u16string normalized;
    if (LSTATUS status = NormalizePath(subPath, normalized); status != ERROR_SUCCESS) return status;
    return detail::ReadHive(parent.GetHive(), parent.GetView(), [&](const HiveData& data) {
        StoredKey* stored = nullptr;
        if (LSTATUS status = Resolve(const_cast<HiveData&>(data), parent, stored); status != ERROR_SUCCESS)
            return status;
        // Built on the stored path of the parent. An empty subPath would add a trailing backslash
        // here, so callers pass at least one part.
        const StoredKey* child = data.FindKey(Join(stored->path, normalized));
        if (!child) return ERROR_FILE_NOT_FOUND;
        KeyAccess::Fill(out, parent.GetHive(), parent.GetView(), *child);
        return ERROR_SUCCESS;
    });
}

// Walks down from the root one part at a time, adding what is missing. All steps share one locked
// update, so two processes creating the same path cannot both add a key, and a failed write leaves
// no half-made chain.
LSTATUS CreateKey(Hive hive, const std::u16string& path, View view, Key& out, bool* created)
{
    out.Close();
    if (created) *created = false;
    std::vector<std::u16string> parts;
    if (LSTATUS status = SplitPath(path, parts); status != ERROR_SUCCESS) return status;
    view = ResolveView(view);
    bool isNew = false;
    StoredKey result;
    const LSTATUS status = detail::UpdateHive(hive, view, [&](HiveData& data, bool& changed) {
        std::u16string current;
        StoredKey* key = data.FindKey(current);
        for (const auto& part : parts) {
            const std::u16string next = Join(key->path, part);
            StoredKey* child = data.FindKey(next);
            // Overwritten on each pass, so the last part decides. With A present, creating A\B\C
            // gives false, true, true, and `created` is true; for the empty path the loop does not
            // run and it stays false.
            isNew = child == nullptr;
            if (isNew) {
                child = &data.AddKey(next);
                // Set only when a key is added. Creating a path that is already complete leaves it
                // false, and the hive is not written.
                changed = true;
            }
            key = child;
        }
        // Path and id are copied because `key` points into the hive data, which is not to be used
        // after the callback.
        result.path = key->path;
        result.id = key->id;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    // Filled only after the update has succeeded, so a failed write cannot leave a handle to a key
    // that was never stored.
    KeyAccess::Fill(out, hive, view, result);
    if (created) *created = isNew;
    return ERROR_SUCCESS;
}

// Shared by DeleteKey and DeleteTree, which differ only in whether sub-keys are an obstacle. That
// test and the removal run in the same locked update, so no sub-key can appear in between. Open
// handles are not told; their next call fails in Resolve.
static LSTATUS RemoveKey(Hive hive, const std::u16string& path, View view, bool withSubKeys)
{
    std::u16string normalized;
    if (LSTATUS status = NormalizePath(path, normalized); status != ERROR_SUCCESS) return status;
    if (normalized.empty()) return ERROR_ACCESS_DENIED;   // the root of a hive stays
    return detail::UpdateHive(hive, ResolveView(view), [&](HiveData& data, bool& changed) {
        if (!data.FindKey(normalized)) return ERROR_FILE_NOT_FOUND;
        if (!withSubKeys && !data.Children(normalized).empty()) return ERROR_ACCESS_DENIED;
        data.RemoveTree(normalized);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS DeleteKey(Hive hive, const std::u16string& path, View view)
{
    return RemoveKey(hive, path, view, false);
}

LSTATUS DeleteTree(Hive hive, const std::u16string& path, View view)
{
    return RemoveKey(hive, path, view, true);
}

LSTATUS EnumKeys(const Key& key, std::vector<std::u16string>& names)
{
    names.clear();
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    // Calls ReadHive directly because ReadKey passes on a single key, while listing children needs
    // the whole hive.
    return detail::ReadHive(key.GetHive(), key.GetView(), [&](const HiveData& data) {
        StoredKey* stored = nullptr;
        if (LSTATUS status = Resolve(const_cast<HiveData&>(data), key, stored); status != ERROR_SUCCESS) return status;
        // Children come with full paths, and the parent's path and one backslash are cut off.
        // Below "SOFTWARE\X" (10 characters) skip is 11, so "SOFTWARE\X\Y" gives "Y". Below the
        // root there is no backslash to skip.
        const size_t skip = stored->path.empty() ? 0 : stored->path.size() + 1;
        for (const StoredKey* child : data.Children(stored->path)) names.push_back(child->path.substr(skip));
        return ERROR_SUCCESS;
    });
}

LSTATUS EnumValues(const Key& key, std::vector<std::u16string>& names)
{
    names.clear();
    return ReadKey(key, [&](const StoredKey& stored) {
        // The default value has an empty name, so an empty string in the list is a real entry.
        for (const auto& value : stored.values) names.push_back(value.name);
        return ERROR_SUCCESS;
    });
}

// --- Values -------------------------------------------------------------------

LSTATUS SetValue(Key& key, const std::u16string& name, uint32_t type, const uint8_t* data, uint32_t size)
{
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    if ((!data && size != 0) || name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
    if (type == REG_DWORD && size != sizeof(uint32_t)) return ERROR_INVALID_PARAMETER;
    // Copied before the lock is taken, which keeps the locked part short. NULL with size 0 gives
    // an empty vector.
    std::vector<uint8_t> bytes(data, data + size);
    return UpdateKey(key, [&](StoredKey& stored, bool& changed) {
        StoredValue* value = HiveData::FindValue(stored, name);
        if (!value) {
            stored.values.push_back(StoredValue{name, type, std::move(bytes)});
            changed = true;
        } else if (value->type != type || value->data != bytes) {
            value->type = type;   // the name keeps the spelling it was created with
            value->data = std::move(bytes);
            changed = true;
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS QueryValue(const Key& key, const std::u16string& name, uint32_t* type, uint8_t* data, uint32_t* size)
{
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    if (data && !size) return ERROR_INVALID_PARAMETER;
    // Type, size and bytes all come from this one copy, so a writer in between cannot make them
    // disagree. If the read fails, none of the outputs is touched.
    StoredValue value;
    if (LSTATUS status = ReadValue(key, name, value); status != ERROR_SUCCESS) return status;
    const auto needed = static_cast<uint32_t>(value.data.size());
    if (type) *type = value.type;
    if (data) {
        // On entry *size is the room in `data`, on return the size of the value. With 4 bytes
        // stored and *size 2, the call sets *size to 4 and copies nothing, but *type is already
        // set.
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes.
        if (needed) std::memcpy(data, value.data.data(), needed);
    }
    if (size) *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS DeleteValue(Key& key, const std::u16string& name)
{
    return UpdateKey(key, [&](StoredKey& stored, bool& changed) {
        const auto count = std::erase_if(stored.values, [&](const StoredValue& v) { return detail::NamesEqual(v.name, name); });
        if (count == 0) return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Opening and querying are two separate reads of the hive. If the key is deleted between them, the
// answer is ERROR_KEY_DELETED and not ERROR_FILE_NOT_FOUND.
LSTATUS GetValue(Hive hive, const std::u16string& path, View view, const std::u16string& name,
                 uint32_t* type, uint8_t* data, uint32_t* size)
{
    Key key;
    if (LSTATUS status = OpenKey(hive, path, view, key); status != ERROR_SUCCESS) return status;
    return QueryValue(key, name, type, data, size);
}

// --- Text convenience -------------------------------------------------------------

LSTATUS SetString(Key& key, const std::u16string& name, std::u16string_view value)
{
    std::u16string text(value);
    text += u'\0';
    return SetBytes(key, name, REG_SZ, ToBytes(text));
}

LSTATUS SetString(Key& key, const std::u16string& name, std::string_view utf8Value)
{
    if (!IsValidUtf8(utf8Value)) return ERROR_INVALID_PARAMETER;
    // The view points into a temporary string, which lives until the end of this full expression
    // and so outlasts the call.
    return SetString(key, name, std::u16string_view(Utf8ToUtf16(utf8Value)));
}

LSTATUS GetString(const Key& key, const std::u16string& name, std::u16string& value)
{
    value.clear();
    StoredValue stored;
    if (LSTATUS status = ReadValue(key, name, stored); status != ERROR_SUCCESS) return status;
    if (stored.type != REG_SZ && stored.type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
    value = FromBytes(stored.data);
    // Cuts at the first NUL, not just the last one, so anything stored behind it is dropped. Data
    // without a NUL is kept whole.
    if (const auto nul = value.find(u'\0'); nul != std::u16string::npos) value.resize(nul);
    return ERROR_SUCCESS;
}

LSTATUS GetString(const Key& key, const std::u16string& name, std::string& utf8Value)
{
    std::u16string value;
    const LSTATUS status = GetString(key, name, value);
    // Runs on failure too: `value` is empty then, so the caller's string is cleared.
    utf8Value = Utf16ToUtf8(value);
    return status;
}

LSTATUS SetDword(Key& key, const std::u16string& name, uint32_t value)
{
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    const std::vector<uint8_t> bytes = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return SetBytes(key, name, REG_DWORD, bytes);
}

LSTATUS GetDword(const Key& key, const std::u16string& name, uint32_t& value)
{
    StoredValue stored;
    if (LSTATUS status = ReadValue(key, name, stored); status != ERROR_SUCCESS) return status;
    if (stored.type != REG_DWORD) return ERROR_UNSUPPORTED_TYPE;
    if (stored.data.size() != 4) return ERROR_INVALID_DATA;
    const auto& b = stored.data;
    // The top byte is cast first because uint8_t is promoted to int, where shifting 0x80 or more
    // by 24 would reach the sign bit.
    value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return ERROR_SUCCESS;
}

LSTATUS SetMultiString(Key& key, const std::u16string& name, const std::vector<std::u16string>& values)
{
    std::u16string text;
    for (const auto& entry : values) {
        // A NUL inside an entry would split it in two when read back, so it is refused like an
        // empty entry.
        if (entry.empty() || entry.find(u'\0') != std::u16string::npos) return ERROR_INVALID_PARAMETER;
        text += entry;
        text += u'\0';
    }
    // Ends the list: "a" and "b" are stored as a, NUL, b, NUL, NUL. An empty list is a single NUL,
    // which GetMultiString reads back as no entries.
    text += u'\0';
    return SetBytes(key, name, REG_MULTI_SZ, ToBytes(text));
}

LSTATUS SetMultiString(Key& key, const std::u16string& name, const std::vector<std::string>& utf8Values)
{
    std::vector<std::u16string> values;
    for (const auto& entry : utf8Values) {
        // Each entry is checked before the store is touched, so one bad entry means nothing is
        // written.
        if (!IsValidUtf8(entry)) return ERROR_INVALID_PARAMETER;
        values.push_back(Utf8ToUtf16(entry));
    }
    return SetMultiString(key, name, values);
}

LSTATUS GetMultiString(const Key& key, const std::u16string& name, std::vector<std::u16string>& values)
{
    values.clear();
    StoredValue stored;
    if (LSTATUS status = ReadValue(key, name, stored); status != ERROR_SUCCESS) return status;
    if (stored.type != REG_MULTI_SZ) return ERROR_UNSUPPORTED_TYPE;
    const std::u16string text = FromBytes(stored.data);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u'\0', start);
        if (end == std::u16string::npos) end = text.size();   // last entry without its NUL
        if (end == start) break;                                // the empty entry ends the list
        values.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

}  // namespace tovrik::registry
