/*
 * Turns loaded certificate and key records into what the manager shows: pairs, tree rows, a count
 * sentence and button states. PairKeys has to run before BuildTreeRows, because the rows depend on
 * the flags it sets: hasPublicKey and hasPrivateKey give a certificate its child rows, and a key
 * with paired still false gets a row of its own. The button rules work on plain values and return
 * a new state, so the caller applies the result.
 */
#include "CertificateRecords.h"

#include <wx/intl.h>

namespace {

// The first unpaired key whose CKA_ID equals id.
KeyRecord* TakeById(std::vector<KeyRecord>& keys, const Bytes& id)
{
    for (KeyRecord& key : keys)
        if (!key.paired && key.id == id)
            return &key;
    // Only looks the key up. The key stays available to later searches until Take marks it.
    return nullptr;
}

// The first unpaired key whose key index equals index.
KeyRecord* TakeByIndex(std::vector<KeyRecord>& keys, std::uint8_t index)
{
    for (KeyRecord& key : keys)
        if (!key.paired && key.keyIndex == index)
            return &key;
    return nullptr;
}

// Marks the key as used and copies its index into the certificate's fields. The caller picks which
// half is filled by passing either the private or the public pair of fields.
void Take(KeyRecord& key, bool& has, std::uint8_t& index)
{
    key.paired = true;
    has = true;
    index = key.keyIndex;
}

// The pair index names the other half only when it is neither "none" nor
// "not found exactly once".
bool NamesOtherHalf(std::uint8_t pairIndex)
{
    // 255 is also the default keyIndex of a KeyRecord, so searching for it could match a key that
    // merely has no index.
    return pairIndex != 0 && pairIndex != kNoKeyIndex;
}

}  // namespace

// Expects freshly loaded keys. The certificate fields are reset here but the paired flags are not,
// so a second run over the same records would find the keys already taken and leave the
// certificates without them.
void PairKeys(CertificateRecords& records)
{
    for (CertificateRecord& certificate : records.certificates) {
        certificate.hasPrivateKey = certificate.hasPublicKey = false;
        certificate.privateKeyIndex = certificate.publicKeyIndex = kNoKeyIndex;
        KeyRecord* privateKey = TakeById(records.privateKeys, certificate.id);
        if (privateKey != nullptr)
            Take(*privateKey, certificate.hasPrivateKey, certificate.privateKeyIndex);
        KeyRecord* publicKey = TakeById(records.publicKeys, certificate.id);
        if (publicKey != nullptr)
            Take(*publicKey, certificate.hasPublicKey, certificate.publicKeyIndex);

        // Example: a certificate with ID 05 finds private key 05, whose pairIndex is 3, but no
        // public key 05. The unpaired public key with keyIndex 3 is then taken, whatever its own
        // ID is.
        if (privateKey != nullptr && publicKey == nullptr && NamesOtherHalf(privateKey->pairIndex)) {
            KeyRecord* other = TakeByIndex(records.publicKeys, privateKey->pairIndex);
            if (other != nullptr)
                Take(*other, certificate.hasPublicKey, certificate.publicKeyIndex);
        } else if (publicKey != nullptr && privateKey == nullptr &&
                   NamesOtherHalf(publicKey->pairIndex)) {
            KeyRecord* other = TakeByIndex(records.privateKeys, publicKey->pairIndex);
            if (other != nullptr)
                Take(*other, certificate.hasPrivateKey, certificate.privateKeyIndex);
        }
    }
}

// Example: 01 00 02 00 00 gives "010002". Only zeros at the end are dropped, those in between
// stay.
wxString GetIdText(const Bytes& id)
{
    if (id.empty())
        return wxString();
    size_t end = id.size();
    // Stopping at 1 keeps the first byte, so 00 00 gives "00" and not an empty text.
    while (end > 1 && id[end - 1] == 0)
        --end;
    wxString text;
    for (size_t i = 0; i < end; ++i)
        text += wxString::Format("%02X", id[i]);
    return text;
}

wxString KeyIdentifierText(const KeyRecord& key)
{
    if (!key.id.empty())
        return "[" + GetIdText(key.id) + "]";
    return wxString::Format("(%02X)", key.keyIndex);
}

// recordIndex depends on the row. Child rows carry the index of their certificate, while top-level
// key rows carry the key's position in its own class's list.
std::vector<TreeRow> BuildTreeRows(const CertificateRecords& records)
{
    using Kind = TreeRow::Kind;
    std::vector<TreeRow> rows;
    for (size_t i = 0; i < records.certificates.size(); ++i) {
        const CertificateRecord& certificate = records.certificates[i];
        wxString text = wxString::Format("%s [%s]", certificate.subjectText, certificate.issuerText);
        // Only the value 1 adds the suffix; other values of the flag leave the text as it is.
        if (certificate.isLogonDefault == 1)
            text += _(" - Default");
        const int index = static_cast<int>(i);
        rows.push_back({Kind::Certificate, true, index, text});
        if (certificate.hasPublicKey)
            rows.push_back({Kind::PublicKey, false, index, _("Public Key")});
        if (certificate.hasPrivateKey)
            rows.push_back({Kind::PrivateKey, false, index, _("Private Key")});
    }
    const size_t longer = std::max(records.privateKeys.size(), records.publicKeys.size());
    // One loop walks both key lists, so each access is guarded by that list's own size. With two
    // private keys and one public key, none paired, the order is private 0, public 0, private 1.
    for (size_t k = 0; k < longer; ++k) {
        const int index = static_cast<int>(k);
        if (k < records.privateKeys.size() && !records.privateKeys[k].paired)
            rows.push_back({Kind::PrivateKey, true, index,
                            wxString::Format("%s %s", _("Private Key"),
                                             KeyIdentifierText(records.privateKeys[k]))});
        if (k < records.publicKeys.size() && !records.publicKeys[k].paired)
            rows.push_back({Kind::PublicKey, true, index,
                            wxString::Format("%s %s", _("Public Key"),
                                             KeyIdentifierText(records.publicKeys[k]))});
    }
    return rows;
}

// Keys are counted only when there is no certificate: 2 certificates and 3 keys give the sentence
// for 2 certificates.
wxString CountSentence(size_t certificates, size_t keys)
{
    if (certificates == 0) {
        if (keys == 0)
            return _("There is no certificate found in the token.");
        if (keys == 1)
            return _("There is only 1 key found in the token.");
        return wxString::Format(_("There are %d keys found in the token."), static_cast<int>(keys));
    }
    if (certificates == 1)
        return _("There is only 1 certificate found in the token.");
    return wxString::Format(_("There are %d certificates found in the token."),
                            static_cast<int>(certificates));
}

ButtonState ButtonsForSelection(const SelectedRow& row, ButtonState current)
{
    ButtonState state = current;
    const bool certificateRow = row.any && row.kind == TreeRow::Kind::Certificate;
    state.view = state.exportCert = certificateRow;
    // A key shown under a certificate cannot be removed alone; a key row at the top level can.
    state.remove = certificateRow || (row.any && row.topLevel);
    // Offered only when it would change something: the certificate needs both keys and must not be
    // the default already.
    state.setDefault = certificateRow && row.hasBothKeys && !row.isDefault;
    return state;
}

ButtonState ButtonsForEnable(bool enable, const SelectedRow& row,
                             const CertificateRecords& records, bool certificateSelected)
{
    ButtonState state;
    state.tree = state.view = state.remove = state.removeAll = state.exportCert = state.import =
        enable;
    state.setDefault = enable && row.any && row.kind == TreeRow::Kind::Certificate &&
                       row.hasBothKeys && !row.isDefault;
    // The steps from here on only switch buttons off, so their order does not matter and none can
    // undo enable being false.
    if (enable && records.certificates.empty())
        state.setDefault = false;
    // With keys but no certificates this does not apply, so Delete All stays available.
    if (enable && records.IsEmpty())
        state.view = state.exportCert = state.remove = state.removeAll = false;
    if (!certificateSelected)
        state.view = state.exportCert = state.remove = state.setDefault = false;
    return state;
}

wxString GetExportFileName(const wxString& text, const wxString& extension)
{
    wxString name = text;
    // Example: "A/B: C" with ".cer" gives "A B  C.cer". Each forbidden character becomes one
    // blank, so the length of the name is kept.
    for (const char forbidden : {'"', '/', ':', '*', '\\', '<', '>', '?', '|'})
        name.Replace(wxString(forbidden), " ");
    if (!extension.Contains("."))
        name += ".";
    return name + extension;
}

wxString DoubleBackslashes(const wxString& path)
{
    wxString doubled = path;
    // A path with backslashes already doubled would be doubled again, so this is to be applied
    // once per path.
    doubled.Replace("\\", "\\\\");
    return doubled;
}
