// The secret key screens' rules that need no window: the hex texts of IDs
// and values, the list cells, the manager's button states, the properties
// dialog's key filter, editing rules and checks on OK.
#ifndef TOVRIK_MANAGERS_SECRETKEYRULES_H
#define TOVRIK_MANAGERS_SECRETKEYRULES_H

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tvl_pkcs11.h"

// The key types a person can create, in the order of the type choice.
struct SecretKeyTypeInfo {
    const char* name;        // the choice's entry (translated when shown)
    CK_KEY_TYPE keyType;
    unsigned valueLength;    // bytes
};
extern const SecretKeyTypeInfo kSecretKeyTypes[3];
// The entry of keyType in kSecretKeyTypes, or -1.
int SecretKeyTypeEntry(CK_KEY_TYPE keyType);

// A key's label takes this many bytes on the token (UTF-8, zero-padded).
constexpr std::size_t kSecretKeyLabelBytes = 32;

// IDs are at most this many bytes: 32 groups, 95 characters.
constexpr std::size_t kMaxSecretKeyIdBytes = 32;
constexpr std::size_t kMaxSecretKeyIdChars = 96;

// "0A 1B FF": two upper-case digits a byte, single blanks between.
wxString BytesToHexText(const std::uint8_t* bytes, std::size_t length);
// Splits text at blanks (a run of blanks is one separator) and reads the
// pieces in order into out, one byte each, until a piece that is not two
// characters. Never writes more than outSize bytes: the first
// min(pieces, outSize) bytes are zeroed first. Returns that count.
std::size_t HexTextToBytes(const wxString& text, std::uint8_t* out, std::size_t outSize);
// Every piece is two hex digits (either case); no piece at all passes.
bool IsHexText(const wxString& text);
// The pieces of text (a run of blanks is one separator).
std::size_t HexPieceCount(const wxString& text);
// Bytes of an ID typed as groups: the whole part of (length + 1) / 3.
unsigned HexIdLength(const wxString& text);

// The Type column: "DES", "DES3", "AES" or "ERROR" (never translated).
wxString KeyTypeCell(CK_KEY_TYPE keyType);

struct SecretKeyButtons {
    bool add = false, edit = false, remove = false, removeAll = false;
    bool operator==(const SecretKeyButtons&) const = default;
};
// The manager's buttons after EnableButtons(enable). selectedModifiable
// only counts when a row is selected.
SecretKeyButtons SecretKeyButtonsFor(bool enable, int keyCount, int selectedIndex,
                                     bool selectedModifiable);

// The two hex fields of the properties dialog.
enum class HexField { Id, Value };

// Whether a key-down reaches the field (false: swallowed).
bool HexKeyPasses(HexField field, int keyCode, bool shiftDown);

// The text and caret after the editing rules ran once over a change the
// person made. text and caret are the field's after the change; limit is
// 96 for the ID field, the value field's maximum length (24 or 48).
struct HexEdit {
    wxString text;
    long caret;
    bool operator==(const HexEdit&) const = default;
};
HexEdit ApplyHexEditRules(HexField field, const wxString& text, long caret, long limit);

// The value field's zero mask of a key type entry and its maximum length.
wxString ValueMask(int typeEntry);
long ValueMaxLength(int typeEntry);

// What the properties dialog checks on OK, in this order.
struct SecretKeyEntry {
    wxString id;
    wxString label;
    wxString value;
    bool adding = true;
    bool setValue = false;       // "Set Value" chosen rather than random
    int editIndex = -1;          // the edited key's row
    std::vector<wxString> existingIds;
};
enum class EntryField { None, Id, Label, Value };
struct EntryRefusal {
    const char* message = nullptr;  // English; nullptr when all checks pass
    EntryField focus = EntryField::None;
};
EntryRefusal CheckSecretKeyEntry(const SecretKeyEntry& entry);

#endif
