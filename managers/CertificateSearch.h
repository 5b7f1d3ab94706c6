// Reading the token's certificates and keys into CertificateRecords.
#ifndef TOVRIK_MANAGERS_CERTIFICATESEARCH_H
#define TOVRIK_MANAGERS_CERTIFICATESEARCH_H

#include "CertificateRecords.h"
#include "tvl_pkcs11.h"

class TovrikCryptoki;

// Fills records with the first kMaxListedObjects private keys, public keys
// and certificates, in that order, and pairs them. Values are read at the
// size the token reports, so a long subject is never cut or overrun. On a
// failure the records are cleared (nothing half-read can be acted on) and
// the library's result is returned.
CK_RV LoadCertificateRecords(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                             CertificateRecords& records);

// The handles of the first kMaxListedObjects objects that match pTemplate:
// a count search (the vendor library answers the number of matches when no
// handle list is passed), then the search into the handle list. handles is
// empty on a failure.
CK_RV FindListedHandles(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                        CK_ATTRIBUTE* pTemplate, CK_ULONG count,
                        std::vector<CK_OBJECT_HANDLE>& handles);

// Reads one attribute whole: a length query, then a read at that length.
CK_RV ReadAttribute(TovrikCryptoki& cryptoki, CK_SESSION_HANDLE session,
                    CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes& value);

#endif
