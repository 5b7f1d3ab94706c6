#include "HiveData.h"

#include <algorithm>
#include <sstream>

#include <openssl/evp.h>

namespace tovrik::registry::detail {

namespace {

constexpr const char* kHeader = "tovrik-registry 2";
constexpr std::string_view kEndMarker = "end ";

char16_t FoldAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool IsBelow(std::u16string_view path, std::u16string_view parent)
{
    if (parent.empty()) return !path.empty();
    return path.size() > parent.size() && path[parent.size()] == u'\\' &&
           NamesEqual(path.substr(0, parent.size()), parent);
}

// Names and paths are written one UTF-16 unit at a time: printable ASCII as
// itself, anything else (space, '%', controls, non-ASCII) as %XXXX. A lone
// '%' stands for the empty name, so every field is one blank-free word.
std::string Escape(std::u16string_view s)
{
    if (s.empty()) return "%";
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char16_t c : s) {
        if (c > 0x20 && c < 0x7F && c != u'%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::u16string> Unescape(const std::string& word)
{
    if (word == "%") return std::u16string();
    std::u16string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += static_cast<char16_t>(static_cast<unsigned char>(word[i]));
            continue;
        }
        if (i + 4 >= word.size()) return std::nullopt;   // needs four hex digits
        char16_t c = 0;
        for (size_t k = 1; k <= 4; ++k) {
            const int d = HexDigit(word[i + k]);
            if (d < 0) return std::nullopt;
            c = static_cast<char16_t>((c << 4) | d);
        }
        out += c;
        i += 4;
    }
    return out;
}

std::string ToHex(const std::vector<uint8_t>& data)
{
    if (data.empty()) return "-";
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

std::optional<std::vector<uint8_t>> FromHex(const std::string& word)
{
    std::vector<uint8_t> out;
    if (word == "-") return out;
    if (word.size() % 2 != 0) return std::nullopt;
    for (size_t i = 0; i < word.size(); i += 2) {
        const int hi = HexDigit(word[i]);
        const int lo = HexDigit(word[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

// The SHA-256 of everything before the end line, in lower-case hex. It tells a
// whole hive from one that was cut short or changed on disk.
std::string Checksum(std::string_view body)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return ToHex(std::vector<uint8_t>(digest, digest + length));
}

// The body of a whole hive text: the text without its end line, or nothing
// when the end line is missing, is not the last line or does not match.
std::optional<std::string_view> VerifiedBody(std::string_view text)
{
    if (text.empty() || text.back() != '\n') return std::nullopt;
    const size_t lineStart = text.rfind('\n', text.size() - 2);
    const size_t endLine = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    const std::string_view last = text.substr(endLine, text.size() - 1 - endLine);
    if (!last.starts_with(kEndMarker)) return std::nullopt;
    const std::string_view body = text.substr(0, endLine);
    const std::string expected = Checksum(body);
    if (expected.empty() || last.substr(kEndMarker.size()) != expected) return std::nullopt;
    return body;
}

}  // namespace

std::string SealHiveBody(std::string body)
{
    const std::string checksum = Checksum(body);
    body.append(kEndMarker).append(checksum).append(1, '\n');
    return body;
}

bool NamesEqual(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

HiveData::HiveData()
{
    keys_.push_back(StoredKey{0, u"", {}});
}

StoredKey* HiveData::FindKey(std::u16string_view path)
{
    for (auto& key : keys_)
        if (NamesEqual(key.path, path)) return &key;
    return nullptr;
}

const StoredKey* HiveData::FindKey(std::u16string_view path) const
{
    return const_cast<HiveData*>(this)->FindKey(path);
}

StoredKey& HiveData::AddKey(const std::u16string& path)
{
    keys_.push_back(StoredKey{nextId_++, path, {}});
    return keys_.back();
}

std::vector<const StoredKey*> HiveData::Children(std::u16string_view path) const
{
    std::vector<const StoredKey*> out;
    const size_t depth = path.empty() ? 0 : path.size() + 1;
    for (const auto& key : keys_) {
        if (IsBelow(key.path, path) && key.path.find(u'\\', depth) == std::u16string::npos)
            out.push_back(&key);
    }
    return out;
}

void HiveData::RemoveTree(std::u16string_view path)
{
    std::erase_if(keys_, [&](const StoredKey& key) {
        return key.id != 0 && (NamesEqual(key.path, path) || IsBelow(key.path, path));
    });
}

StoredValue* HiveData::FindValue(StoredKey& key, std::u16string_view name)
{
    for (auto& value : key.values)
        if (NamesEqual(value.name, name)) return &value;
    return nullptr;
}

const StoredValue* HiveData::FindValue(const StoredKey& key, std::u16string_view name)
{
    return FindValue(const_cast<StoredKey&>(key), name);
}

// File layout, one record per line:
//   tovrik-registry 1
//   next <id the next new key gets>
//   key <id> <path>
//   value <type> <name> <data as hex, "-" when empty>   (belongs to the key above)
//   end <SHA-256 of every line above, hex>
// Nothing may follow the end line.
std::string HiveData::Serialize() const
{
    std::ostringstream out;
    out << kHeader << '\n' << "next " << nextId_ << '\n';
    for (const auto& key : keys_) {
        out << "key " << key.id << ' ' << Escape(key.path) << '\n';
        for (const auto& value : key.values)
            out << "value " << value.type << ' ' << Escape(value.name) << ' ' << ToHex(value.data) << '\n';
    }
    return SealHiveBody(out.str());
}

std::optional<HiveData> HiveData::Parse(const std::string& text)
{
    const auto body = VerifiedBody(text);
    if (!body) return std::nullopt;
    std::istringstream in{std::string(*body)};
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return std::nullopt;

    HiveData hive;
    hive.keys_.clear();
    bool sawNext = false;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "next") {
            if (!(fields >> hive.nextId_)) return std::nullopt;
            sawNext = true;
        } else if (kind == "key") {
            uint64_t id = 0;
            std::string pathWord;
            if (!(fields >> id >> pathWord)) return std::nullopt;
            auto path = Unescape(pathWord);
            if (!path) return std::nullopt;
            if (hive.keys_.empty() != (id == 0 && path->empty())) return std::nullopt;  // root first, once
            hive.keys_.push_back(StoredKey{id, *path, {}});
        } else if (kind == "value") {
            uint32_t type = 0;
            std::string nameWord, dataWord;
            if (hive.keys_.empty() || !(fields >> type >> nameWord >> dataWord)) return std::nullopt;
            auto name = Unescape(nameWord);
            auto data = FromHex(dataWord);
            if (!name || !data) return std::nullopt;
            hive.keys_.back().values.push_back(StoredValue{*name, type, std::move(*data)});
        } else {
            return std::nullopt;
        }
    }
    if (!sawNext || hive.keys_.empty()) return std::nullopt;
    for (const auto& key : hive.keys_)
        if (key.id >= hive.nextId_ && key.id != 0) return std::nullopt;
    // The store writes only the form Serialize gives; any other spelling of
    // the same hive (a raw byte for an escape, a blank line, a field too many)
    // was not written by us, so it is as damaged as a changed value.
    if (hive.Serialize() != text) return std::nullopt;
    return hive;
}

}  // namespace tovrik::registry::detail
