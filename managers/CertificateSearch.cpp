/*
 * Reads keys and certificates from the token and hands them to PairKeys. LoadCertificateRecords
 * drives the work: private keys, public keys, then certificates, stopping at the first failure.
 * Each object is read in two passes, the first asking for lengths and fetching the one-byte
 * values, the second filling buffers of those lengths. Record vectors are sized from the handle
 * vectors, so both share one index.
 */
#include "CertificateSearch.h"

#include "CertificateNames.h"
#include "TovrikCryptoki.h"

namespace {

// A length the token reported for an attribute it could not give.
bool Unavailable(CK_ULONG length)
{
    return length == CK_UNAVAILABLE_INFORMATION;
}

// Reads the attributes whose lengths the first pass reported, each into a
// buffer of exactly that length.
CK_RV ReadReported(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   std::vector<CK_ATTRIBUTE>& attributes, std::vector<Bytes*> values)
{
    // attributes and values are matched by position, so attributes needs at least as many entries
    // as values, in the same order.
    for (size_t i = 0; i < values.size(); ++i) {
        // Checked before the buffer is sized: the marker for an unavailable length is the largest
        // CK_ULONG and must not reach assign.
        if (Unavailable(attributes[i].ulValueLen))
            return CKR_ATTRIBUTE_TYPE_INVALID;
        values[i]->assign(attributes[i].ulValueLen, 0);
        // An empty attribute has no buffer, so a null pointer goes with its length of 0.
        attributes[i].pValue = values[i]->empty() ? nullptr : values[i]->data();
    }
    return cryptoki.GetAttributeValue(session, object, attributes.data(), values.size());
}

// Fills keys and handles for one class and resolves each key's pair index. It returns at the first
// failure with the lists partly filled; LoadCertificateRecords clears them.
CK_RV FindKeys(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_CLASS keyClass,
               std::vector<KeyRecord>& keys, std::vector<CK_OBJECT_HANDLE>& handles)
{
    CK_ATTRIBUTE classTemplate[] = {{CKA_CLASS, &keyClass, sizeof keyClass}};
    CK_RV rv = FindListedHandles(cryptoki, session, classTemplate, 1, handles);
    if (rv != CKR_OK)
        return rv;
    const CK_ULONG direction = keyClass == CKO_PRIVATE_KEY ? 0 : 1;
    CK_OBJECT_CLASS otherClass = keyClass == CKO_PRIVATE_KEY ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY;

    // Sized before the loop, so the addresses of keyIndex and pairIndex handed to the library stay
    // valid and key i belongs to handle i.
    keys.assign(handles.size(), KeyRecord{});
    for (size_t i = 0; i < handles.size(); ++i) {
        KeyRecord& key = keys[i];
        // The null pointer asks only for the length of the ID, while the key index has a known
        // size of one byte and is read at once.
        std::vector<CK_ATTRIBUTE> attributes = {{CKA_ID, nullptr, 0},
                                                {TVL_CKA_KEY_INDEX, &key.keyIndex, 1}};
        rv = cryptoki.GetAttributeValue(session, handles[i], attributes.data(), 2);
        if (rv != CKR_OK)
            return rv;
        // Leaves only the ID for the second pass; the key index has been read.
        attributes.resize(1);
        rv = ReadReported(cryptoki, session, handles[i], attributes, {&key.id});
        if (rv != CKR_OK)
            return rv;
        rv = cryptoki.GetKeyPairIndex(session, direction, key.keyIndex, &key.pairIndex);
        if (rv != CKR_OK)
            return rv;
        // 0 means the key has no other half, so there is nothing to look for.
        if (key.pairIndex != 0) {
            CK_BYTE pair = key.pairIndex;
            CK_ATTRIBUTE pairTemplate[] = {{CKA_CLASS, &otherClass, sizeof otherClass},
                                           {TVL_CKA_KEY_INDEX, &pair, 1}};
            CK_ULONG found = 0;
            // The null handle list makes this a count, so found can exceed the limit of 1 passed
            // here. Two keys of the other class with the same index give found 2, and the
            // ambiguous pair index becomes 255.
            rv = cryptoki.FindObjects(session, pairTemplate, 2, nullptr, 1, &found);
            if (rv != CKR_OK || found != 1)
                key.pairIndex = kNoKeyIndex;
            if (rv != CKR_OK)
                return rv;
        }
        key.listIndex = static_cast<int>(i);
    }
    return CKR_OK;
}

CK_RV FindCertificates(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                       CertificateRecords& records)
{
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_BBOOL onToken = CK_TRUE;
    // CKA_TOKEN keeps out objects that live only in the session.
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                             {CKA_TOKEN, &onToken, sizeof onToken}};
    CK_RV rv = FindListedHandles(cryptoki, session, search, 2, records.certificateHandles);
    if (rv != CKR_OK)
        return rv;

    records.certificates.assign(records.certificateHandles.size(), CertificateRecord{});
    for (size_t i = 0; i < records.certificateHandles.size(); ++i) {
        CertificateRecord& certificate = records.certificates[i];
        const CK_OBJECT_HANDLE handle = records.certificateHandles[i];
        // The first three entries ask for lengths; the one-byte default flag goes straight into
        // the record.
        std::vector<CK_ATTRIBUTE> attributes = {{CKA_ID, nullptr, 0},
                                                {CKA_SUBJECT, nullptr, 0},
                                                {CKA_ISSUER, nullptr, 0},
                                                {TVL_CKA_LOGON_DEFAULT, &certificate.isLogonDefault, 1}};
        rv = cryptoki.GetAttributeValue(session, handle, attributes.data(), attributes.size());
        if (rv != CKR_OK)
            return rv;
        // Drops the flag entry, leaving ID, subject and issuer in the order of the destinations
        // passed below.
        attributes.resize(3);
        rv = ReadReported(cryptoki, session, handle, attributes,
                          {&certificate.id, &certificate.subject, &certificate.issuer});
        if (rv != CKR_OK)
            return rv;
        certificate.subjectText = GetNameText(certificate.subject.data(), certificate.subject.size());
        certificate.issuerText = GetNameText(certificate.issuer.data(), certificate.issuer.size());
    }
    return CKR_OK;
}

}  // namespace

CK_RV FindListedHandles(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                        CK_ATTRIBUTE* pTemplate, CK_ULONG count,
                        std::vector<CK_OBJECT_HANDLE>& handles)
{
    handles.clear();
    CK_ULONG found = 0;
    CK_RV rv = cryptoki.FindObjects(session, pTemplate, count, nullptr, kMaxListedObjects, &found);
    // No match is a success: CKR_OK is returned with handles empty.
    if (rv != CKR_OK || found == 0)
        return rv;
    handles.resize(kMaxListedObjects);
    rv = cryptoki.FindObjects(session, pTemplate, count, handles.data(), kMaxListedObjects,
                              &found);
    // found may count more matches than were listed. 14 matches keep 10 handles, 3 matches keep 3.
    handles.resize(rv == CKR_OK ? std::min(found, kMaxListedObjects) : 0);
    return rv;
}

// Callers must go by the result and not by value: the buffer is sized and zeroed before the second
// read, so it can be non-empty after that read fails.
CK_RV ReadAttribute(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                    CK_ATTRIBUTE_TYPE type, Bytes& value)
{
    value.clear();
    std::vector<CK_ATTRIBUTE> attributes = {{type, nullptr, 0}};
    const CK_RV rv = cryptoki.GetAttributeValue(session, object, attributes.data(), 1);
    if (rv != CKR_OK)
        return rv;
    return ReadReported(cryptoki, session, object, attributes, {&value});
}

CK_RV LoadCertificateRecords(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                             CertificateRecords& records)
{
    records.Clear();
    CK_RV rv = FindKeys(cryptoki, session, CKO_PRIVATE_KEY, records.privateKeys,
                        records.privateKeyHandles);
    if (rv == CKR_OK)
        rv = FindKeys(cryptoki, session, CKO_PUBLIC_KEY, records.publicKeys,
                      records.publicKeyHandles);
    if (rv == CKR_OK)
        rv = FindCertificates(cryptoki, session, records);
    if (rv != CKR_OK) {
        records.Clear();
        return rv;
    }
    // Pairing needs all three lists complete, and the Clear at the start guarantees keys that no
    // certificate has taken yet.
    PairKeys(records);
    return CKR_OK;
}
