/*
 * KspRecords.h - the provider and key handle records.
 *
 * Both are heap records handed to the router as handles. A tag and a
 * recorded size let every entry tell a live record from a stale or foreign
 * one before it uses it.
 */
#ifndef KSP_RECORDS_H
#define KSP_RECORDS_H

#include <cstring>
#include <mutex>
#include <vector>

#include "cng.h"
#include "tvl_pkcs11.h"

namespace ksp {

constexpr uint32_t MakeTag(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}
// The tags read "VEXO" and "RSA1" in memory.
inline constexpr uint32_t kProviderTag = MakeTag("VEXO");
inline constexpr uint32_t kKeyTag = MakeTag("RSA1");

struct KspKey;

// What a provider handle keeps beside the platform's fields. Calls on one
// provider handle may come from several threads at once, and its session
// carries one operation at a time: `lock` admits one call at a time (the
// same thread again, as a dialog's handlers may come back in).
struct ProviderState {
    std::recursive_mutex lock;
    // Objects of a replaced key that could not be destroyed when the key
    // was replaced; each later call tries again.
    std::vector<CK_OBJECT_HANDLE> orphans;
    // Whether the key list was read while the user was logged in, so that
    // it shows the private key objects.
    bool listShowsPrivate = false;
    // Counts the readings of the key list; while it is 0 the list has never
    // been read, and what this handle makes waits for the first reading.
    uint32_t listReadings = 0;
    // The process the record was made in, as ProcessGeneration tells it.
    uint32_t generation = 0;
};

// One open provider. The provider name lives in the same allocation, right
// behind the fixed part; cbLength covers both.
struct KspProvider {
    uint32_t cbLength;
    uint32_t dwTag;
    char16_t *pszName;
    char16_t *pszUseContext;
    CK_SESSION_HANDLE hSession;
    KspKey *pObjectList;
    uint32_t dwObjectCount;
    char16_t *pszReaderName;
    CK_SLOT_ID dwSlotId;
    HWND hWnd;
    ProviderState *state;
};

inline constexpr std::size_t kReaderNameChars = 32;
inline constexpr std::size_t kKeyIdBytes = 200;
inline constexpr std::size_t kLabelBytes = 200;

// Which objects a key handle stands for. A key opened by name before a
// login was opened by public key objects alone, which any client of the
// token may write: once the process is logged in, it is bound again by that
// name (KeyBinding.h).
enum KeyBinding : uint32_t {
    kBound = 0,           // the objects it holds are the key's
    kBindAfterLogin = 1,  // opened before a login: bound again at its first operation after one
    kNoKeyOfItsName = 2,  // the name opens no private key object: the key is not there
};

// One key handle, and also the element of a provider's token key list.
struct KspKey {
    uint32_t cbLength;
    uint32_t dwTag;
    char16_t *pszKeyName;
    uint32_t cbKeyName;
    uint32_t dwLegacyKeySpec;
    uint32_t dwKeyLength;
    uint32_t dwExportPolicy;
    uint32_t dwKeyUsage;
    uint32_t fOverwrite;
    uint32_t fFinished;
    uint8_t *pbImportBlob;
    uint32_t cbImportBlob;
    BCRYPT_ALG_HANDLE hAlgorithm;
    CK_OBJECT_HANDLE hPublicKey;
    CK_OBJECT_HANDLE hPrivateKey;
    uint8_t keyId[kKeyIdBytes];
    uint32_t cbKeyId;
    uint8_t publicExponent[4];
    uint8_t *pbModulus;
    uint8_t *pbPrime1;
    uint8_t *pbPrime2;
    uint8_t *pbExponent1;
    uint8_t *pbExponent2;
    uint8_t *pbCoefficient;
    uint8_t *pbPrivateExponent;
    // The pair's CKA_LABEL as the token holds it (list entries).
    uint8_t label[kLabelBytes];
    uint32_t cbLabel;
    // The name OpenKey looked the key up by, kept while the handle is bound
    // again by it after a login (KeyBinding.h).
    char16_t *pszOpenedName;
    uint32_t dwBinding; // a KeyBinding
    // The application set the handle's name: a later binding keeps it.
    uint32_t fNameSet;
    // A list entry that is a whole key pair (KeyObjects.h); such a key wins
    // a name over a key that has only a public half.
    uint32_t fWholePair;
};

// The validity rules: non-NULL, large enough, tagged. They read through the
// handle, which is what the platform's handle design asks for. A provider
// record is valid only in the process that made it: a forked child gets
// its parent's records in its copy of memory, but their sessions are the
// parent's, and a thread the child does not have may hold their lock.
bool IsValidProvider(NCRYPT_PROV_HANDLE handle);
bool IsValidKey(NCRYPT_KEY_HANDLE handle);
inline KspProvider *AsProvider(NCRYPT_PROV_HANDLE h) { return reinterpret_cast<KspProvider *>(h); }
inline KspKey *AsKey(NCRYPT_KEY_HANDLE h) { return reinterpret_cast<KspKey *>(h); }

// Counts the forks this process descends from, as far as they happened
// while the provider was loaded; the child of a fork moves it on.
uint32_t ProcessGeneration();
void MoveToNextProcessGeneration();

// A new provider record holding a copy of `name`, with its state; NULL when
// out of memory.
KspProvider *AllocateProvider(const char16_t *name);
// Wipes and frees a provider record and what it owns (the session is the
// caller's business).
void ReleaseProviderFields(KspProvider *provider);
void WipeAndFreeProvider(KspProvider *provider);

// A copy of `text` in the memory the records' names live in (a record wipes
// and frees it with its fields); NULL when out of memory.
char16_t *CopyWideString(const char16_t *text);

// Makes a new key record with the defaults of a key about to be created.
SECURITY_STATUS CreateKeyObject(const char16_t *name, KspKey **out);
// Releases everything a key record owns (each buffer wiped first).
void ReleaseKeyFields(KspKey *key);
void ReleaseKeyObject(KspKey *key);

SECURITY_STATUS NtStatusToSecurityStatus(NTSTATUS status);

} // namespace ksp

#endif
