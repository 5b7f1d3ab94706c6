// One view of one hive held in memory: its keys in creation order, each with
// its values, and the text form the hive file is written in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrik::registry::detail {

struct StoredValue {
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct StoredKey {
    uint64_t id = 0;
    std::u16string path;               // components joined by '\', "" for the root
    std::vector<StoredValue> values;   // creation order
};

// Names compare without regard to ASCII letter case, as on Windows.
bool NamesEqual(std::u16string_view a, std::u16string_view b);

// A hive body (every line before the end line) followed by its end line, the
// checksum that tells a whole hive from one cut short or changed on disk.
std::string SealHiveBody(std::string body);

class HiveData {
public:
    HiveData();   // an empty hive: only its root key

    StoredKey* FindKey(std::u16string_view path);
    const StoredKey* FindKey(std::u16string_view path) const;
    // Adds a key whose parent exists; the caller checks that it is missing.
    StoredKey& AddKey(const std::u16string& path);
    // Keys directly below `path`, in creation order.
    std::vector<const StoredKey*> Children(std::u16string_view path) const;
    // Removes the key and every key below it.
    void RemoveTree(std::u16string_view path);

    static StoredValue* FindValue(StoredKey& key, std::u16string_view name);
    static const StoredValue* FindValue(const StoredKey& key, std::u16string_view name);

    // The hive file's text form; Parse answers nothing for a damaged file.
    std::string Serialize() const;
    static std::optional<HiveData> Parse(const std::string& text);

private:
    uint64_t nextId_ = 1;
    std::vector<StoredKey> keys_;   // keys_[0] is the root
};

}  // namespace tovrik::registry::detail
