/*
 * Turns hex text into bytes and back, and decides from plain values what the secret key screens
 * allow, so it keeps no window state of its own. Pieces does the splitting for reading, counting
 * and checking, which keeps the three agreed on what a group is. The editing rules take the text
 * as it stands after a change and work it back towards two-digit groups. The check on OK tests the
 * hex form again, since its entry need not have passed through those rules.
 */
#include "SecretKeyRules.h"

#include <wx/defs.h>
#include <wx/intl.h>
#include <wx/tokenzr.h>

#include <algorithm>

// The order matters beyond the choice list: ValueMask takes entry 0 for the eight-byte type, and
// SecretKeyTypeEntry hands out these indexes.
const SecretKeyTypeInfo kSecretKeyTypes[3] = {
    {wxTRANSLATE("Single DES"), CKK_DES, 8},
    // Double length: the vendor's "Triple DES" keys carry two DES keys.
    {wxTRANSLATE("Triple DES"), CKK_DES2, 16},
    {wxTRANSLATE("AES"), CKK_AES, 16},
};

int SecretKeyTypeEntry(CK_KEY_TYPE keyType)
{
    for (int i = 0; i < 3; ++i)
        if (kSecretKeyTypes[i].keyType == keyType)
            return i;
    return -1;
}

namespace {

std::vector<wxString> Pieces(const wxString& text)
{
    std::vector<wxString> pieces;
    // wxTOKEN_STRTOK drops empty tokens, so blanks at either end or in a run give no piece: " 0A
    // 1B" gives two.
    wxStringTokenizer tokens(text, " ", wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens())
        pieces.push_back(tokens.GetNextToken());
    return pieces;
}

bool IsHexDigit(wxUniChar c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int HexValue(wxUniChar c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

wxString BytesToHexText(const std::uint8_t* bytes, std::size_t length)
{
    wxString text;
    for (std::size_t i = 0; i < length; ++i)
        text += wxString::Format(i == 0 ? "%02X" : " %02X", bytes[i]);
    return text;
}

std::size_t HexTextToBytes(const wxString& text, std::uint8_t* out, std::size_t outSize)
{
    const std::vector<wxString> pieces = Pieces(text);
    const std::size_t count = std::min(pieces.size(), outSize);
    // Zeroing before reading fixes what a bad piece leaves behind: "12 3 45" returns 3 with the
    // bytes 12 00 00, as reading stops at "3".
    std::fill(out, out + count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const wxString& piece = pieces[i];
        if (piece.length() != 2 || !IsHexDigit(piece[0]) || !IsHexDigit(piece[1]))
            break;
        out[i] = static_cast<std::uint8_t>(HexValue(piece[0]) * 16 + HexValue(piece[1]));
    }
    return count;
}

bool IsHexText(const wxString& text)
{
    for (const wxString& piece : Pieces(text))
        if (piece.length() != 2 || !IsHexDigit(piece[0]) || !IsHexDigit(piece[1]))
            return false;
    return true;
}

std::size_t HexPieceCount(const wxString& text)
{
    return Pieces(text).size();
}

unsigned HexIdLength(const wxString& text)
{
    // Adding one makes up for the last group having no blank after it: "0A 1B FF" has 8
    // characters, and 9 / 3 is 3.
    return static_cast<unsigned>((text.length() + 1) / 3);
}

wxString KeyTypeCell(CK_KEY_TYPE keyType)
{
    switch (keyType) {
    case CKK_DES:
        return "DES";
    case CKK_DES2:
        return "DES3";
    case CKK_AES:
        return "AES";
    default:
        return "ERROR";
    }
}

SecretKeyButtons SecretKeyButtonsFor(bool enable, int keyCount, int selectedIndex,
                                     bool selectedModifiable)
{
    SecretKeyButtons buttons{enable, enable, enable, enable};
    if (!enable)
        return buttons;
    // The empty list is tested first, so a selected index left over from earlier rows has no say.
    if (keyCount == 0)
        buttons.edit = buttons.remove = buttons.removeAll = false;
    else if (selectedIndex < 0)
        buttons.edit = buttons.remove = false;
    else if (!selectedModifiable)
        buttons.edit = false;
    return buttons;
}

bool HexKeyPasses(HexField field, int keyCode, bool shiftDown)
{
    if (keyCode >= 'A' && keyCode <= 'F')
        return true;
    // Shift with a digit key types a punctuation mark on many layouts. Letters need no such test,
    // because ApplyHexEditRules turns them to upper case.
    if (keyCode >= '0' && keyCode <= '9')
        return !shiftDown;
    if (keyCode >= WXK_NUMPAD0 && keyCode <= WXK_NUMPAD9)
        return true;
    switch (keyCode) {
    case WXK_HOME:
    case WXK_END:
    case WXK_LEFT:
    case WXK_RIGHT:
    case WXK_NUMPAD_HOME:
    case WXK_NUMPAD_END:
    case WXK_NUMPAD_LEFT:
    case WXK_NUMPAD_RIGHT:
        return true;
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE:
    case WXK_BACK:
        // Deleting would break the value's fixed mask; an ID may shrink.
        return field == HexField::Id;
    default:
        return false;
    }
}

namespace {

// A position holds a blank, or lies past the end of the text.
bool BlankOrEnd(const wxString& t, long at)
{
    return at >= static_cast<long>(t.length()) || t[at] == ' ';
}

bool PastEnd(const wxString& t, long at)
{
    return at >= static_cast<long>(t.length());
}

void RemoveAt(wxString& t, long at)
{
    if (!PastEnd(t, at))
        t.erase(at, 1);
}

const char* const kMaskTail16 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

}  // namespace

wxString ValueMask(int typeEntry)
{
    // Sixteen groups take 16 * 2 + 15 = 47 characters; the first eight take 8 * 2 + 7 = 23.
    const wxString full = kMaskTail16;
    return typeEntry == 0 ? full.Left(23) : full;
}

long ValueMaxLength(int typeEntry)
{
    // One more than the mask: room for the character the rules take out.
    return static_cast<long>(ValueMask(typeEntry).length()) + 1;
}

HexEdit ApplyHexEditRules(HexField field, const wxString& text, long caret, long limit)
{
    wxString t = text.Upper();
    long p = std::clamp<long>(caret, 0, static_cast<long>(t.length()));
    long newCaret = p;
    const bool id = field == HexField::Id;

    // The field takes one character more than its mask. With the caret at that limit, the
    // character just before it is the surplus one and goes.
    if (p == limit && p > 0)
        RemoveAt(t, p - 1);

    if (id && p == 0) {
        // The first group keeps two digits when its first is deleted: "1A 2B" arrives as "A 2B"
        // and becomes "0A 2B".
        t.insert(0, "0");
        return {t, 0};
    }
    if (p >= 1 && (p - 1) % 3 == 0) {
        // Typed into a group's first digit.
        if (!BlankOrEnd(t, p) && !BlankOrEnd(t, p + 1)) {
            // Typing overwrites: A typed before "00 00" arrives as "A00 00" with the caret at 1,
            // and dropping one 0 gives "A0 00".
            RemoveAt(t, p);
        } else if (BlankOrEnd(t, p)) {
            RemoveAt(t, p);
            t.insert(p, "0");
        }
        newCaret = p;
    } else if (p >= 2 && (p - 2) % 3 == 0) {
        // Typed into a group's second digit.
        if (id && !PastEnd(t, p) && t[p] == ' ' && !(!PastEnd(t, p + 1) && t[p + 1] == ' ')) {
            t.insert(p, "0");
            return {t, p};
        }
        if (!BlankOrEnd(t, p) && BlankOrEnd(t, p + 1)) {
            // B typed into "A0 00" arrives as "AB0 00" with the caret at 2. The old digit goes,
            // and the caret moves to 3, past the blank.
            RemoveAt(t, p);
            newCaret = p + 1;
        }
    } else if (p >= 3 && p % 3 == 0) {
        // Typed into a separator's place: the blank goes before it.
        if (PastEnd(t, p - 1) || t[p - 1] != ' ') {
            // C typed after an ID of "AB" arrives as "ABC" and becomes "AB C" with the caret at 4.
            t.insert(p - 1, " ");
            RemoveAt(t, p + 1);
            newCaret = p + 1;
        }
    }

    // A value keeps its full mask even when a selection was typed over. With limit 24, "A" is
    // first made "A0"; 21 characters starting with a blank then bring it to 23. The text's length
    // modulo 3 decides how the tail must start.
    if (!id && static_cast<long>(t.length()) < limit - 1) {
        const long length = static_cast<long>(t.length());
        wxString tail;
        if ((length - 1) % 3 == 0)
            tail = "0 " + wxString(kMaskTail16);
        else if ((length - 2) % 3 == 0)
            tail = " " + wxString(kMaskTail16);
        else
            tail = kMaskTail16;
        t += tail.Left(limit - 1 - length);
        newCaret = p % 3 == 0 && p >= 3 ? p + 1 : p;
    }
    // Some branches above step one past the caret, which can lie beyond the end of the text.
    newCaret = std::clamp<long>(newCaret, 0, static_cast<long>(t.length()));
    return {t, newCaret};
}

EntryRefusal CheckSecretKeyEntry(const SecretKeyEntry& entry)
{
    if (entry.id.empty())
        return {wxTRANSLATE("Please input a valid key ID."), EntryField::Id};
    wxString bareId = entry.id;
    // Blanks don't count in the comparison: "0A 1B" and "0A1B" are the same ID.
    bareId.Replace(" ", "");
    for (size_t i = 0; i < entry.existingIds.size(); ++i) {
        wxString listed = entry.existingIds[i];
        listed.Replace(" ", "");
        if (listed != bareId)
            continue;
        // The edited key keeps its own ID.
        if (static_cast<int>(i) == entry.editIndex)
            break;
        return {wxTRANSLATE("Please input a unique key ID."), EntryField::Id};
    }
    if (entry.label.empty())
        return {wxTRANSLATE("Please input a valid key label."), EntryField::Label};
    if (entry.adding && entry.setValue) {
        if (entry.value.empty())
            return {wxTRANSLATE("Please input a valid key value."), EntryField::Value};
        if (!IsHexText(entry.value))
            return {wxTRANSLATE("Invalid key value. It must be in hex format."), EntryField::Value};
    }
    if (!IsHexText(entry.id))
        return {wxTRANSLATE("Invalid key ID. It must be in hex format."), EntryField::Id};
    // A pasted ID can hold more groups than a key ID may have bytes.
    if (HexPieceCount(entry.id) > kMaxSecretKeyIdBytes || HexIdLength(entry.id) > kMaxSecretKeyIdBytes)
        return {wxTRANSLATE("Invalid key ID. It must not be longer than 32 bytes."), EntryField::Id};
    return {};
}
