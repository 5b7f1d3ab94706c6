// What the certificate manager knows about the token's certificates and
// keys, and the pure rules over it: which key belongs to which certificate,
// the rows of the tree, the count sentence and the state of the buttons.
// Nothing here talks to the token or to a window, so every rule can be
// checked with a table.
#ifndef TOVRIK_MANAGERS_CERTIFICATERECORDS_H
#define TOVRIK_MANAGERS_CERTIFICATERECORDS_H

#include <wx/string.h>

#include <cstdint>
#include <vector>

#include "tvl_pkcs11.h"

using Bytes = std::vector<std::uint8_t>;

// The manager lists at most this many objects of each class, the first
// ones in search order.
constexpr CK_ULONG kMaxListedObjects = 10;
// A key index that names no key.
constexpr std::uint8_t kNoKeyIndex = 255;

struct KeyRecord {
    int listIndex = -1;  // position in the class's handle list
    Bytes id;            // CKA_ID
    std::uint8_t keyIndex = kNoKeyIndex;
    // The key index of the other half: 0 none, kNoKeyIndex not found
    // exactly once.
    std::uint8_t pairIndex = kNoKeyIndex;
    bool paired = false;  // a certificate has taken this key
};

struct CertificateRecord {
    Bytes id;
    Bytes subject;  // DER
    Bytes issuer;   // DER
    wxString subjectText;
    wxString issuerText;
    bool hasPrivateKey = false;
    std::uint8_t privateKeyIndex = kNoKeyIndex;
    bool hasPublicKey = false;
    std::uint8_t publicKeyIndex = kNoKeyIndex;
    std::uint8_t isLogonDefault = 0;
};

// One load of the token, in search order; record i goes with handle i.
struct CertificateRecords {
    std::vector<CertificateRecord> certificates;
    std::vector<CK_OBJECT_HANDLE> certificateHandles;
    std::vector<KeyRecord> publicKeys;
    std::vector<CK_OBJECT_HANDLE> publicKeyHandles;
    std::vector<KeyRecord> privateKeys;
    std::vector<CK_OBJECT_HANDLE> privateKeyHandles;

    void Clear() { *this = CertificateRecords{}; }
    bool IsEmpty() const
    {
        return certificates.empty() && publicKeys.empty() && privateKeys.empty();
    }
    size_t KeyCount() const { return publicKeys.size() + privateKeys.size(); }
};

// Gives each certificate, in search order, its private and public key:
// first by equal CKA_ID (two empty IDs are equal), then, when exactly one
// half was found that way, the other half through the found key's pair
// index. A key goes to one certificate at most; earlier certificates choose
// first.
void PairKeys(CertificateRecords& records);

// "0102" for 01 02 00: two upper-case hex digits per byte up to the last
// non-zero byte; all zero gives the first byte alone, empty gives "".
wxString GetIdText(const Bytes& id);
// How a key that no certificate took is named in its row: "[<id>]", or
// "(<key index>)" in hex when its CKA_ID is empty.
wxString KeyIdentifierText(const KeyRecord& key);

// One row of the certificate tree.
struct TreeRow {
    enum class Kind { Certificate, PublicKey, PrivateKey };
    Kind kind;
    bool topLevel;    // a child of the hidden root
    int recordIndex;  // the certificate, or the key in its class's list
    wxString text;
    int Image() const { return kind == Kind::Certificate ? 0 : 1; }
};
// Rows top to bottom: each certificate with its "Public Key" and "Private
// Key" children, then the keys no certificate took, private k before
// public k. Texts are translated.
std::vector<TreeRow> BuildTreeRows(const CertificateRecords& records);

// The message line after a load, by the counts.
wxString CountSentence(size_t certificates, size_t keys);

// The selected row as the button rules see it.
struct SelectedRow {
    bool any = false;
    TreeRow::Kind kind = TreeRow::Kind::Certificate;
    bool topLevel = false;
    bool hasBothKeys = false;  // certificate rows
    bool isDefault = false;    // certificate rows
};

struct ButtonState {
    bool tree = false, view = false, exportCert = false, import = false, remove = false,
         removeAll = false, setDefault = false;
    bool operator==(const ButtonState&) const = default;
};

// The buttons after a click in the tree. Tree, Import and Delete All are
// not the selection's business and keep their state from `current`.
ButtonState ButtonsForSelection(const SelectedRow& row, ButtonState current);
// The buttons when the manager switches them all on or off.
ButtonState ButtonsForEnable(bool enable, const SelectedRow& row,
                             const CertificateRecords& records, bool certificateSelected);

// The default file name of an export: the characters that file names on
// the maker's platform forbid become blanks, then the extension (a "." is
// added when it has none).
wxString GetExportFileName(const wxString& text, const wxString& extension);

// The library expects every backslash of a file path doubled.
wxString DoubleBackslashes(const wxString& path);

#endif
