// The secret key screens' rules as tables: hex texts, list cells, button
// states, the key filter, the editing rules, the checks on OK and the usage
// flags' attributes.
#include <gtest/gtest.h>

#include <wx/defs.h>

#include <array>

#include "SecretKeyManagerDlg.h"
#include "SecretKeyRules.h"
#include "SecretKeyUsage.h"

namespace {

// Eight zero bytes as the value field shows them: 8 * 3 - 1 = 23 characters. The editing rules
// below are expected to restore this text.
const wxString kMask8 = "00 00 00 00 00 00 00 00";

// Joins count copies of group with single blanks and none at either end, so 32 copies of "AB" give
// 32 * 2 + 31 = 95 characters. A count of zero gives an empty text.
wxString Repeat(const wxString& group, int count)
{
    wxString text;
    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "" : " ") + group;
    return text;
}

TEST(SecretKeyHex, BytesToHexText)
{
    const std::uint8_t bytes[] = {0x0A, 0x1B, 0xFF};
    EXPECT_EQ(BytesToHexText(bytes, 0), "");
    EXPECT_EQ(BytesToHexText(bytes, 3), "0A 1B FF");
    std::array<std::uint8_t, 32> id{};
    // 32 bytes make 64 digits and 31 separating blanks, 95 characters with no trailing blank.
    EXPECT_EQ(BytesToHexText(id.data(), id.size()).length(), 95u);
}

// The return value counts the groups found, up to the buffer's size, and not the bytes converted.
// For "0A 1 FF" the lone "1" ends the conversion after 0x0A, the two remaining groups are written
// as zero, and the answer is still 3. A caller can't tell a bad text from the count, so the text
// needs its own check with IsHexText.
TEST(SecretKeyHex, HexTextToBytesIsBoundedAndStopsAtABadPiece)
{
    const struct {
        const char* text;
        size_t outSize;
        std::vector<int> expected;  // the whole buffer after the call; -1 untouched
        size_t returned;
    } cases[] = {
        {"0A 1B FF", 4, {0x0A, 0x1B, 0xFF, -1}, 3},
        {"  0a   1b ", 3, {0x0A, 0x1B, -1}, 2},               // runs of blanks are one
        {"0A 1 FF", 4, {0x0A, 0x00, 0x00, -1}, 3},             // stops, the rest zeroed
        {"0A 1B2 FF", 4, {0x0A, 0x00, 0x00, -1}, 3},
        {"", 2, {-1, -1}, 0},
        {"01 02 03 04 05", 2, {0x01, 0x02}, 2},                // never past the buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Eight extra bytes follow the size the function is told about. All are filled with 0xEE,
        // so an untouched byte can be told from one written as zero, and a write past the end
        // shows up in the last loop.
        std::vector<std::uint8_t> buffer(c.outSize + 8, 0xEE);
        EXPECT_EQ(HexTextToBytes(c.text, buffer.data(), c.outSize), c.returned);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(buffer[i], c.expected[i] < 0 ? 0xEE : c.expected[i]) << "byte " << i;
        for (size_t i = c.outSize; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xEE) << "written past the buffer at " << i;
    }
    // A pasted ID of a thousand characters into a 32-byte ID buffer.
    const wxString pasted = Repeat("AB", 334);
    std::vector<std::uint8_t> id(32 + 16, 0xEE);
    EXPECT_EQ(HexTextToBytes(pasted, id.data(), 32), 32u);
    EXPECT_EQ(id[31], 0xAB);
    // The first byte past the stated 32 must still hold its filler.
    EXPECT_EQ(id[32], 0xEE);
}

// Empty and blank texts count as hex, so a field that must be filled needs a separate check for
// emptiness. Digits must stand in pairs parted by blanks: "0A1B" is refused although every
// character is a hex digit.
TEST(SecretKeyHex, IsHexText)
{
    const struct {
        const char* text;
        bool hex;
    } cases[] = {{"", true},        {"   ", true},   {"0A 1b FF", true}, {"0A  1B", true},
                 {"A", false},      {"0A1", false},  {"0A1B", false},    {"0G", false},
                 {"0A 1B F", false}, {"-1", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsHexText(c.text), c.hex) << c.text;
}

TEST(SecretKeyList, CellsAndLabelBytes)
{
    EXPECT_EQ(KeyTypeCell(0x13), "DES");
    EXPECT_EQ(KeyTypeCell(0x14), "DES3");
    EXPECT_EQ(KeyTypeCell(0x1F), "AES");
    EXPECT_EQ(KeyTypeCell(0x15), "ERROR");
    EXPECT_EQ(KeyTypeCell(0xFFFFFFFFu), "ERROR");

    const Bytes plain = SecretKeyLabelBytes("Created by Tovrik");
    // The label has a fixed size of 32 bytes: the 17 characters here are followed by 15 zero
    // bytes.
    ASSERT_EQ(plain.size(), 32u);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + 17), "Created by Tovrik");
    EXPECT_EQ(std::count(plain.begin() + 17, plain.end(), 0), 15);
    // Sixteen two-byte characters fill the label; a seventeenth is cut
    // whole, never halved.
    const Bytes accented = SecretKeyLabelBytes(wxString::FromUTF8("ééééééééééééééééé"));
    EXPECT_EQ(std::string(accented.begin(), accented.end()),
              std::string("ééééééééééééééé\xC3\xA9"));
    // One "a" and fifteen two-byte characters take 1 + 15 * 2 = 31 bytes. The next character would
    // need bytes 32 and 33, so it is dropped whole and the last byte stays zero.
    const Bytes cut = SecretKeyLabelBytes(wxString::FromUTF8("aééééééééééééééééé"));
    EXPECT_EQ(cut[31], 0) << "a two-byte character split at byte 32";
}

// The expected flags are read by position. The first needs only enable, the second a selected key
// that is modifiable, the third any selected key, and the fourth at least one key in the list. A
// selection of -1 means no row, and enable set to false turns all four off.
TEST(SecretKeyList, ButtonRules)
{
    using B = SecretKeyButtons;
    const struct {
        const char* name;
        bool enable;
        int keys, selected;
        bool modifiable;
        B expected;
    } cases[] = {
        {"disabled", false, 3, 1, true, {false, false, false, false}},
        {"no keys", true, 0, -1, false, {true, false, false, false}},
        {"no selection", true, 3, -1, false, {true, false, false, true}},
        {"modifiable", true, 3, 1, true, {true, true, true, true}},
        {"not modifiable", true, 3, 1, false, {true, false, true, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecretKeyButtonsFor(c.enable, c.keys, c.selected, c.modifiable), c.expected)
            << c.name;
}

// The value field refuses Delete and Backspace, which would shorten its fixed mask, while the ID
// field accepts them. Shift matters for digits, since Shift with 7 types some other character, but
// not for the letters A to F. Space is refused in both fields because the editing rules put in the
// separators themselves.
TEST(SecretKeyProperties, KeyFilter)
{
    const struct {
        const char* name;
        int key;
        bool shift;
        bool value, id;  // passes in the value field, in the ID field
    } cases[] = {
        {"A", 'A', false, true, true},
        {"F with Shift", 'F', true, true, true},
        {"G", 'G', false, false, false},
        {"7", '7', false, true, true},
        {"7 with Shift", '7', true, false, false},
        {"keypad 7", WXK_NUMPAD7, false, true, true},
        {"Home", WXK_HOME, false, true, true},
        {"keypad Left", WXK_NUMPAD_LEFT, false, true, true},
        {"Delete", WXK_DELETE, false, false, true},
        {"keypad Delete", WXK_NUMPAD_DELETE, false, false, true},
        {"Backspace", WXK_BACK, false, false, true},
        {"Space", WXK_SPACE, false, false, false},
        {"Up", WXK_UP, false, false, false},
        {"comma", ',', false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexKeyPasses(HexField::Value, c.key, c.shift), c.value) << c.name << ", value";
        EXPECT_EQ(HexKeyPasses(HexField::Id, c.key, c.shift), c.id) << c.name << ", ID";
    }
}

// Each row gives the text and caret just after a keystroke, and the text and caret the rules must
// leave. In "EAB CD" with the caret at 1, E was typed before A; the A it displaced is removed,
// giving "EB CD". In "EFB CD" the caret at 2 has completed a group, so it also steps over the
// blank to 3.
TEST(SecretKeyProperties, EditingRules)
{
    const struct {
        const char* name;
        HexField field;
        wxString text;
        long caret, limit;
        HexEdit expected;
    } cases[] = {
        // Typing at the end builds the groups.
        {"first digit gets a 0", HexField::Id, "a", 1, 96, {"A0", 1}},
        {"second digit replaces the 0", HexField::Id, "AB0", 2, 96, {"AB", 2}},
        {"a separator goes before", HexField::Id, "ABC", 3, 96, {"AB C", 4}},
        // Typing inside overwrites and pushes nothing.
        {"overwrite first digit", HexField::Id, "EAB CD", 1, 96, {"EB CD", 1}},
        {"overwrite second digit", HexField::Id, "EFB CD", 2, 96, {"EF CD", 3}},
        {"ID caret at the start", HexField::Id, "B CD", 0, 96, {"0B CD", 0}},
        {"ID at its limit", HexField::Id, Repeat("AB", 32) + "C", 96, 96, {Repeat("AB", 32) + " ", 96}},
        // The value keeps its mask.
        {"value overwrite", HexField::Value, "A" + kMask8, 1, 24, {"A0 00 00 00 00 00 00 00", 1}},
        {"value mask continues", HexField::Value, "00 0", 4, 24, {kMask8, 4}},
        {"ninth group taken out", HexField::Value, kMask8 + "A", 24, 24, {kMask8 + " ", 24}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplyHexEditRules(c.field, c.text, c.caret, c.limit), c.expected)
            << c.name << ": got \"" << ApplyHexEditRules(c.field, c.text, c.caret, c.limit).text
            << "\"";
    EXPECT_EQ(ValueMask(0), kMask8);
    // Sixteen groups take 16 * 3 - 1 = 47 characters. The maximum lengths count three characters
    // for each group, 8 * 3 = 24 and 16 * 3 = 48, one more than the mask itself, which leaves room
    // for the character being typed.
    EXPECT_EQ(ValueMask(1).length(), 47u);
    EXPECT_EQ(ValueMaxLength(0), 24);
    EXPECT_EQ(ValueMaxLength(2), 48);
}

// Where an entry breaks two rules, the order decides which message appears: with ID "3" and value
// "0G" the value is reported. Duplicates are compared without regard to blanks, so "0102" clashes
// with the listed "01 02". The index before the list is the row being edited, which may keep its
// own ID, or -1 for a new key.
TEST(SecretKeyProperties, ChecksOnOkInOrder)
{
    const std::vector<wxString> listed = {"01 02", "AA BB CC"};
    const wxString longId = Repeat("AB", 33);  // pasted: 33 groups, 98 characters
    const struct {
        const char* name;
        SecretKeyEntry entry;
        const char* message;
        EntryField focus;
    } cases[] = {
        {"empty ID", {"", "L", "", true, false, -1, listed}, "Please input a valid key ID.", EntryField::Id},
        {"duplicate ID", {"0102", "L", "", true, false, -1, listed}, "Please input a unique key ID.", EntryField::Id},
        {"own ID when editing", {"AA BB CC", "L", "", false, false, 1, listed}, nullptr, EntryField::None},
        {"another's ID when editing", {"AABBCC", "L", "", false, false, 0, listed}, "Please input a unique key ID.", EntryField::Id},
        {"empty label", {"03", "", "", true, false, -1, listed}, "Please input a valid key label.", EntryField::Label},
        {"empty value", {"03", "L", "", true, true, -1, listed}, "Please input a valid key value.", EntryField::Value},
        {"value not hex", {"03", "L", "0G", true, true, -1, listed}, "Invalid key value. It must be in hex format.", EntryField::Value},
        {"value checked before the ID", {"3", "L", "0G", true, true, -1, listed}, "Invalid key value. It must be in hex format.", EntryField::Value},
        {"ID not hex", {"0A1", "L", "", true, false, -1, listed}, "Invalid key ID. It must be in hex format.", EntryField::Id},
        {"pasted over-long ID", {longId, "L", "", true, false, -1, listed}, "Invalid key ID. It must not be longer than 32 bytes.", EntryField::Id},
        {"32 groups pass", {Repeat("AB", 32), "L", "", true, false, -1, listed}, nullptr, EntryField::None},
        {"random value ignores the field", {"03", "L", "junk", true, false, -1, listed}, nullptr, EntryField::None},
    };
    for (const auto& c : cases) {
        const EntryRefusal refusal = CheckSecretKeyEntry(c.entry);
        // EXPECT_STREQ treats two null pointers as equal, so a null message in the table means
        // that the entry must be accepted.
        EXPECT_STREQ(refusal.message, c.message) << c.name;
        EXPECT_EQ(refusal.focus, c.focus) << c.name;
    }
    EXPECT_EQ(HexIdLength("AB"), 1u);
    EXPECT_EQ(HexIdLength("AB CD"), 2u);
    EXPECT_EQ(HexIdLength(Repeat("AB", 32)), 32u);
}

// A key allowed one use only carries TRUE in that use's attribute and FALSE
// in every other: no flag is written to, or read from, another's attribute.
TEST(SecretKeyUsageAttributes, EachFlagHasItsOwnAttribute)
{
    const struct {
        CK_ATTRIBUTE_TYPE type;
        SecretKeyUsage only;
    } cases[] = {
        {CKA_DERIVE, {.derive = CK_TRUE}},   {CKA_ENCRYPT, {.encrypt = CK_TRUE}},
        {CKA_DECRYPT, {.decrypt = CK_TRUE}}, {CKA_SIGN, {.sign = CK_TRUE}},
        {CKA_VERIFY, {.verify = CK_TRUE}},   {CKA_WRAP, {.wrap = CK_TRUE}},
        {CKA_UNWRAP, {.unwrap = CK_TRUE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // A CK_ATTRIBUTE holds a pointer to its value and not the value itself, so this copy has
        // to stay in scope until the loop below has read every pValue.
        SecretKeyUsage usage = c.only;
        std::vector<CK_ATTRIBUTE> attributes;
        AppendUsageAttributes(usage, attributes);
        // One attribute is expected for each flag, including those that are off. With seven rows
        // in the table, an attribute left out or added twice changes the count.
        ASSERT_EQ(attributes.size(), std::size(cases));
        for (const CK_ATTRIBUTE& attribute : attributes) {
            EXPECT_EQ(attribute.ulValueLen, 1u);
            // Only the attribute whose type matches the row may be true. Two flags with swapped
            // attributes would fail here, even though the count and lengths were right.
            EXPECT_EQ(*static_cast<const CK_BBOOL*>(attribute.pValue),
                      attribute.type == c.type ? CK_TRUE : CK_FALSE)
                << "attribute " << attribute.type;
        }
    }
}

}  // namespace
