/*
 * KeyList.h - the token's RSA key pairs as the provider lists and opens
 * them.
 *
 * The list lives in the provider record: one KspKey per key pair, pairing
 * the public and the private key object that share a non-empty CKA_ID. A
 * key is named by its CKA_ID, one character per byte up to the first zero
 * byte, or by its CKA_LABEL when the identifier is empty; an entry keeps
 * its label too, which is the name the application gave a key it made. The
 * list is read when an enumeration starts and when a lookup finds it empty
 * (OpenKey reads it again when it is stale). A key object destroyed between
 * the search and the read of its attributes is left out.
 */
#ifndef KSP_KEY_LIST_H
#define KSP_KEY_LIST_H

#include <string>

#include "CryptokiLibrary.h"
#include "KspRecords.h"
#include "cng.h"

namespace ksp {

// The enumeration state handed to the caller of EnumKeys (20 bytes).
struct EnumState {
    uint32_t index;
    uint8_t reserved[16];
};

SECURITY_STATUS InitializeObjectList(KspProvider *provider, CryptokiLibrary &library);

void AddKeyToObjectList(KspProvider *provider, CK_OBJECT_HANDLE handle, uint32_t objectClass, const uint8_t *id,
                        uint32_t idLength, const uint8_t *label, uint32_t labelLength, uint32_t modulusBits);

// The name of a key: the identifier's bytes, or the label's when the
// identifier is absent. NTE_INVALID_PARAMETER when neither is given.
SECURITY_STATUS KeyNameFromObjectId(const uint8_t *id, uint32_t idLength, const uint8_t *label,
                                    uint32_t labelLength, std::u16string &name);

// Adds a copy of the record at the end of the list (the list takes over
// what the record owns).
bool AppendKeyObject(KspProvider *provider, const KspKey &record);

// One enumeration step. *state may be NULL on the first call; a state made
// here is handed back in *state even when the step answers
// NTE_NO_MORE_ITEMS, and the caller decides what to do with it.
SECURITY_STATUS ReadKeyNameFromKeyObjectList(KspProvider *provider, EnumState **state, NCryptKeyName **keyName);

// Pairs of hexadecimal digits decoded into characters; empty when the text
// is not an even number of hexadecimal digits.
std::u16string HexToKeyName(const char16_t *text);

// Looks the name up: an entry whose name equals it (case ignored), then an
// entry whose name equals its hexadecimal decoding, then an entry whose
// label is the label a key of that name gets (the name the application
// gave a key it made), and only then the entry with the longest name that
// begins the name or its decoding. Fills `record` with a copy of the entry.
// NTE_BAD_KEYSET when nothing matches. The list is read when it is empty.
SECURITY_STATUS FindVexa5KSPKeyfromObjectList(KspProvider *provider, CryptokiLibrary &library,
                                              const char16_t *keyName, KspKey *record);

// Frees the list and what its entries own.
void FreeObjectList(KspProvider *provider);

} // namespace ksp

#endif
