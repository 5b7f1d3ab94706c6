#include "SlotRecords.h"

#include <openssl/rand.h>

#include <random>

namespace {

using ScrambleKey = std::array<wxUint16, 5>;

ScrambleKey DrawKey()
{
    unsigned char bytes[5] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(device());
    }
    ScrambleKey key{};
    // Printable ASCII without the blank: never zero, so every unit changes.
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<wxUint16>(0x21 + bytes[i] % 94);
    return key;
}

const ScrambleKey& ProcessKey()
{
    static const ScrambleKey key = DrawKey();
    return key;
}

}  // namespace

wxString ScramblePIN(const wxString& pin)
{
    const ScrambleKey& key = ProcessKey();
    // The key runs over UTF-16 units, so characters beyond the basic plane
    // count as two positions. The key only touches the low seven bits, so a
    // surrogate stays a surrogate of the same kind and the result decodes.
    std::u16string units;
    for (wxUniChar c : pin) {
        const wxUint32 code = c.GetValue();
        if (code > 0xFFFF) {
            units.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
    }
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(units[i] ^ key[i % key.size()]);

    wxString result;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
            const char16_t low = units[++i];
            result += wxUniChar(0x10000 + ((wxUint32(u) - 0xD800) << 10) + (wxUint32(low) - 0xDC00));
        } else {
            result += wxUniChar(wxUint32(u));
        }
    }
    return result;
}

SlotRows BuildSlotRows(const SlotRows& oldRows, const std::vector<ListedSlot>& listed)
{
    SlotRows rows{};
    const size_t count = std::min<size_t>(listed.size(), kMaxSlotRows);
    for (size_t i = 0; i < count; ++i) {
        SlotRecord& row = rows[i];
        row.slotId = listed[i].slotId;
        row.serialNumber = listed[i].serialNumber;
        row.cardPresent = !row.serialNumber.empty();
        if (!row.cardPresent)
            continue;
        for (const SlotRecord& old : oldRows) {
            if (old.IsUnused())
                break;
            if (old.serialNumber == row.serialNumber) {
                row.loggedIn = old.loggedIn;
                row.cachedPIN = old.cachedPIN;
                break;
            }
        }
    }
    return rows;
}
