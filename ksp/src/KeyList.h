/*
 * KeyList.h - the token's RSA key pairs as the provider lists and opens
 * them.
 *
 * The list lives in the provider record: one KspKey per key, pairing the
 * public and the private key object that share a non-empty CKA_ID, a
 * modulus and a public exponent (KeyObjects.h). A key is named by its CKA_ID, one character per
 * byte up to the first zero byte, or by its CKA_LABEL when the identifier
 * is empty; an entry keeps its label too, which is the name the
 * application gave a key it made.
 *
 * An enumeration's state is an index into the list, so entries never move:
 * the list is brought in line with the token in place. A key that leaves
 * the token leaves an empty slot behind (skipped by enumerations and
 * lookups), and a key that comes takes the first empty slot, else a new
 * one at the end. An enumeration in progress therefore lists every key that
 * stays on the token exactly once, whatever is deleted or made meanwhile; a
 * key made meanwhile is listed when it lands behind the enumeration's
 * place. The list is read when an enumeration starts and when a lookup
 * finds nothing listed, and again when OpenKey finds it stale. What this
 * provider handle deletes, replaces or makes is written into the list at
 * once.
 */
#ifndef KSP_KEY_LIST_H
#define KSP_KEY_LIST_H

#include <string>
#include <vector>

#include "CryptokiLibrary.h"
#include "KeyObjects.h"
#include "KspRecords.h"
#include "cng.h"

namespace ksp {

// The enumeration state handed to the caller of EnumKeys (20 bytes).
struct EnumState {
    uint32_t index;
    uint8_t reserved[16];
};

// Reads the token's key objects and brings the list in line with them:
// an entry whose key is still there keeps its place (with the halves the
// token shows now), one whose key is gone leaves it, and new keys take
// free places. A failed read leaves the list as it was.
SECURITY_STATUS InitializeObjectList(KspProvider *provider, CryptokiLibrary &library);

// Brings the list in line with key objects read elsewhere (the unit tests
// build lists without a token): `wholeToken` when they are all the token
// holds, so that entries of keys not among them leave the list.
void MergeKeyObjects(KspProvider *provider, const std::vector<KeyObject> &publics,
                     const std::vector<KeyObject> &privates, bool privateShown, bool wholeToken);

// A key this provider handle has just put on the token (either handle may
// be 0): listed at once when the list has been read.
void ListKeyMade(KspProvider *provider, CK_OBJECT_HANDLE publicKey, CK_OBJECT_HANDLE privateKey);

// A key object this provider handle has destroyed: the entry that holds it
// loses it, and leaves the list when it holds no other.
void ForgetKeyObject(KspProvider *provider, CK_OBJECT_HANDLE object);

// Whether the objects of a key opened from the list are still the ones
// listed: there, of their class, under the key's identifier and name, and,
// for a pair, halves that agree (KeyObjects.h).
bool KeyStillOnToken(const KspProvider *provider, const KspKey &key);

// The name of a key: the identifier's bytes, or the label's when the
// identifier is absent. NTE_INVALID_PARAMETER when neither is given.
SECURITY_STATUS KeyNameFromObjectId(const uint8_t *id, uint32_t idLength, const uint8_t *label,
                                    uint32_t labelLength, std::u16string &name);

// Adds a copy of the record at the end of the list (the list takes over
// what the record owns).
bool AppendKeyObject(KspProvider *provider, const KspKey &record);

// One enumeration step: the next key listed at or after the state's index.
// *state may be NULL on the first call; a state made
// here is handed back in *state even when the step answers
// NTE_NO_MORE_ITEMS, and the caller decides what to do with it.
SECURITY_STATUS ReadKeyNameFromKeyObjectList(KspProvider *provider, EnumState **state, NCryptKeyName **keyName);

// Pairs of hexadecimal digits decoded into characters; empty when the text
// is not an even number of hexadecimal digits.
std::u16string HexToKeyName(const char16_t *text);

// Looks the name up. An exact match beats a request that only begins with
// a key's name; among exact matches a whole key pair (KeyObjects.h) beats a
// key that has only a public half; then an entry whose name equals the
// request (case ignored) beats one whose name equals its hexadecimal
// decoding, which beats one whose label is the label a key of that name
// gets (the name the application gave a key it made). Among keys that only
// the request begins with, the longest name wins. Fills `record` with a
// copy of the entry; `prefixOnly`, when given, tells whether the request
// only begins with the key's name. NTE_BAD_KEYSET when nothing matches. The
// list is read when nothing is listed.
SECURITY_STATUS FindVexa5KSPKeyfromObjectList(KspProvider *provider, CryptokiLibrary &library,
                                              const char16_t *keyName, KspKey *record,
                                              bool *prefixOnly = nullptr);

// Frees the list and what its entries own.
void FreeObjectList(KspProvider *provider);

} // namespace ksp

#endif
