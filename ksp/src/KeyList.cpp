/*
 * Keeps an array of key records in step with the key objects on the token, and answers lookups by
 * name and enumerations from it. A reading pairs public and private objects into keys; Merge then
 * refreshes the entries it recognises, empties those whose key is gone and adds the rest. A slot
 * with both handles zero is empty: scans skip it and new keys reuse it, so the other entries keep
 * their positions. A lookup reads the token only when no key is listed; otherwise it answers from
 * the list as it stands, which therefore has to be told of keys made or destroyed in between.
 */
#include "KeyList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DebugClass.h"
#include "MemProtect.h"
#include "ProcessObjects.h"
#include "TokenSession.h"
#include "TokenText.h"
#include "u16.h"

namespace ksp {

namespace {

constexpr uint32_t kMaxLookupChars = 1024;

DebugClass &Log() { return InternalLog(); }

// A slot a key left is empty: every listed key holds at least one object.
bool Listed(const KspKey &entry) { return entry.hPublicKey != 0 || entry.hPrivateKey != 0; }

// dwObjectCount also counts emptied slots, so a count above zero does not prove that there is a
// key to search. After the last key is forgotten this returns false, and the next lookup reads the
// token again.
bool AnyListed(const KspProvider *provider) {
    for (uint32_t i = 0; i < provider->dwObjectCount; ++i)
        if (Listed(provider->pObjectList[i]))
            return true;
    return false;
}

// The fields are released first, because wiping the record first would lose the pointers they
// hold. The wipe also zeroes both handles, which is what makes the slot count as empty.
void EmptySlot(KspKey &entry) {
    ReleaseKeyFields(&entry);
    SecureZeroMemory(&entry, sizeof entry);
}

// The identifier's bytes as characters, up to the first zero byte.
std::u16string IdText(const uint8_t *id, std::size_t length) {
    // The bytes 41 42 00 43 give "AB", and the byte E9 gives the single character U+00E9. An
    // identifier that starts with a zero byte gives an empty name.
    std::u16string name;
    for (std::size_t i = 0; i < length && id[i] != 0; ++i)
        name.push_back(static_cast<char16_t>(id[i]));
    return name;
}

// The name the list gives a key object, without the log lines.
std::u16string NameOf(const KeyObject &object) {
    // This must give the same name as KeyNameFromObjectId, which names new entries. SameKey
    // compares the two, so if they differed, a reading of the whole token would drop known keys
    // and add them again as new ones.
    return object.id.empty() ? TextOfLabel(object.label.data(), object.label.size())
                             : IdText(object.id.data(), object.id.size());
}

// The object that gives a key its identifier, label and name.
const KeyObject &Face(const FoundKey &key) { return key.publicHalf != nullptr ? *key.publicHalf : *key.privateHalf; }

// A key and the name the list gives it.
struct Candidate {
    FoundKey key;
    std::u16string name;
};

// One shared handle is enough, so an entry listed with only its public half is still recognised
// once the private half shows too. A handle alone does not settle it: identifier and name must
// agree as well, in case the handle now stands for another object.
bool SameKey(const KspKey &entry, const Candidate &c) {
    const KeyObject &face = Face(c.key);
    const bool sharesObject = (c.key.publicHalf != nullptr && entry.hPublicKey == c.key.publicHalf->handle) ||
                              (c.key.privateHalf != nullptr && entry.hPrivateKey == c.key.privateHalf->handle);
    // The size test comes before std::equal, which would otherwise read as many bytes from
    // entry.keyId as the token's identifier has, however long that is.
    return sharesObject && entry.cbKeyId == face.id.size() &&
           std::equal(face.id.begin(), face.id.end(), entry.keyId) && u16::Equal(entry.pszKeyName, c.name.c_str());
}

// The halves the token shows now.
void TakeObjects(KspKey &entry, const FoundKey &key) {
    entry.hPublicKey = key.publicHalf != nullptr ? key.publicHalf->handle : 0;
    entry.hPrivateKey = key.privateHalf != nullptr ? key.privateHalf->handle : 0;
    // A missing half counts as 0 bits, so the larger value is the length given by whichever half
    // knows it.
    entry.dwKeyLength = std::max(key.publicHalf != nullptr ? key.publicHalf->modulusBits : 0,
                                 key.privateHalf != nullptr ? key.privateHalf->modulusBits : 0);
    entry.fWholePair = key.wholePair ? 1 : 0;
    // The label a name matches: the one no other client can change once
    // the private half shows.
    const ObjectBytes &label = LabelledHalf(key).label;
    // An entry is refreshed in place, so the old label is cleared first and a shorter one leaves
    // no tail behind. A label that is too long leaves cbLabel at 0, which MatchOf never matches.
    std::memset(entry.label, 0, sizeof entry.label);
    entry.cbLabel = 0;
    if (label.size() <= kLabelBytes) {
        std::copy(label.begin(), label.end(), entry.label);
        entry.cbLabel = static_cast<uint32_t>(label.size());
    }
}

// A new entry for a key; NULL when the key gets none. The record's
// identifier field holds 200 bytes: a longer identifier cannot be kept, and
// its key is left out. A label longer than the label field is not kept (no
// key is looked up by it: a name reaches the token as a label of at most 63
// bytes), but names a key without an identifier in full.
KspKey *NewEntry(const Candidate &c) {
    const KeyObject &face = Face(c.key);
    if (face.id.size() > kKeyIdBytes) {
        Log().WriteLogLine("CKA_ID longer than the object list keeps: key left out");
        return nullptr;
    }
    std::u16string name;
    // Empty vectors are passed as null, because KeyNameFromObjectId turns to the label only when
    // the identifier pointer is null. A key with neither identifier nor label gets an error there
    // and so no entry.
    if (KeyNameFromObjectId(face.id.empty() ? nullptr : face.id.data(), static_cast<uint32_t>(face.id.size()),
                            face.label.empty() ? nullptr : face.label.data(),
                            static_cast<uint32_t>(face.label.size()), name) != 0)
        return nullptr;
    KspKey *record = nullptr;
    if (CreateKeyObject(name.c_str(), &record) != 0)
        return nullptr;
    Log().WriteLogLine(c.key.publicHalf != nullptr ? "Public key created and added to object list"
                                                   : "Private key created and added to object list");
    std::copy(face.id.begin(), face.id.end(), record->keyId);
    record->cbKeyId = static_cast<uint32_t>(face.id.size());
    TakeObjects(*record, c.key);
    record->fFinished = 1;
    return record;
}

// A new entry takes the first empty slot, else one at the end.
void Place(KspProvider *provider, KspKey *record) {
    for (uint32_t i = 0; i < provider->dwObjectCount; ++i) {
        if (!Listed(provider->pObjectList[i])) {
            // The copy is shallow: the slot takes over the pointers in the record. Only the outer
            // block is freed afterwards, since releasing the fields too would leave the list
            // pointing at freed memory.
            std::memcpy(&provider->pObjectList[i], record, sizeof(KspKey));
            std::free(record); // the list owns what the record held
            return;
        }
    }
    // Success moves the fields into the list just as above. On failure the record still owns them,
    // so it is released as a whole.
    if (AppendKeyObject(provider, *record))
        std::free(record);
    else
        ReleaseKeyObject(record);
}

// Works in three passes: match candidates with entries, empty the unmatched entries, add the
// unmatched candidates. With `wholeToken` false the second pass is skipped, because a key absent
// from a partial reading may still be on the token.
void Merge(KspProvider *provider, const std::vector<FoundKey> &keys, bool wholeToken) {
    std::vector<Candidate> candidates;
    for (const FoundKey &key : keys)
        candidates.push_back({key, NameOf(Face(key))});
    // `kept` marks entries and `placed` marks candidates, so an entry serves at most one candidate
    // and a candidate takes at most one entry. `kept` has one element for each slot at this point,
    // so the list must not grow while it is in use.
    std::vector<bool> kept(provider->dwObjectCount, false), placed(candidates.size(), false);
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        for (uint32_t i = 0; i < provider->dwObjectCount && !placed[c]; ++i) {
            KspKey &entry = provider->pObjectList[i];
            if (kept[i] || !Listed(entry) || !SameKey(entry, candidates[c]))
                continue;
            TakeObjects(entry, candidates[c].key);
            kept[i] = placed[c] = true;
        }
    }
    if (wholeToken) {
        for (uint32_t i = 0; i < provider->dwObjectCount; ++i) {
            if (kept[i] || !Listed(provider->pObjectList[i]))
                continue;
            // The name is logged before EmptySlot, which releases it.
            Log().LogWideString("Key no longer on the token, removed from the object list: ",
                                provider->pObjectList[i].pszKeyName);
            EmptySlot(provider->pObjectList[i]);
        }
    }
    // Adding comes last for two reasons: Place may lengthen the list beyond the size of `kept`,
    // and the slots emptied above can then take the new keys.
    for (std::size_t c = 0; c < candidates.size(); ++c)
        if (!placed[c])
            if (KspKey *record = NewEntry(candidates[c]); record != nullptr)
                Place(provider, record);
}

bool EqualNoCase(const std::u16string &a, const char16_t *b) {
    // The lengths are compared first because the comparison covers only a.size() characters:
    // without that test "ab" would equal "abc".
    return u16::Length(b) == a.size() && u16::CompareNoCaseAscii(a.c_str(), b, a.size()) == 0;
}

// True when `request` begins with the non-empty `name`, case ignored.
bool BeginsWith(const std::u16string &request, const char16_t *name) {
    const std::size_t n = u16::Length(name);
    // The test for n > 0 matters because an identifier starting with a zero byte yields an empty
    // name, which would otherwise be a prefix of every request.
    return n > 0 && request.size() >= n && u16::CompareNoCaseAscii(request.c_str(), name, n) == 0;
}

// How an entry answers a request, best last: a name or its hexadecimal
// form equal to the entry's name beats the name the application gave the
// key (its label), which beats a request that only begins with the entry's
// name.
enum class Match { None, Prefix, Label, DecodedName, Name };

// The three readings of a requested name, worked out once for a lookup and then compared with each
// listed entry.
struct Request {
    std::u16string name;
    std::u16string decoded;           // the name read as hexadecimal digits, or empty
    std::optional<TokenLabel> label; // the label a key of that name carries, if it has one
};

// Tries the readings from best to worst and returns at the first exact one. The request "3431"
// decodes to "41": an entry named "3431" answers as Name, one named "41" as DecodedName, and one
// named "34" as Prefix unless its label matches.
Match MatchOf(const KspKey &entry, const Request &request) {
    const char16_t *name = entry.pszKeyName;
    if (EqualNoCase(request.name, name))
        return Match::Name;
    bool prefix = BeginsWith(request.name, name);
    if (!prefix)
        Log().WriteLogLine("Checking hex string equivalent of key name");
    if (!request.decoded.empty() && EqualNoCase(request.decoded, name))
        return Match::DecodedName;
    prefix = prefix || BeginsWith(request.decoded, name);
    // Labels are compared byte for byte, so case counts here, unlike in names. The test for a
    // length above 0 keeps a request from matching entries whose label is empty or was not kept.
    if (request.label && request.label->length > 0 && entry.cbLabel == request.label->length &&
        std::memcmp(entry.label, request.label->text.data(), entry.cbLabel) == 0)
        return Match::Label;
    return prefix ? Match::Prefix : Match::None;
}

// Exact matches before prefixes, and among exact matches a whole key pair
// before a key with only a public half: an object that another client
// wrote under a key's name (without a login, which a public key object
// needs not) never takes the name from the pair of that name.
int Tier(const KspKey &entry, Match match) {
    // The tier outranks the kind of match: a whole pair found by its label (3) beats an entry
    // without a whole pair whose name is equal (2).
    if (match == Match::None)
        return 0;
    if (match == Match::Prefix)
        return 1;
    return entry.fWholePair != 0 ? 3 : 2;
}

// The index of the entry a request names, or -1: the best tier, the best
// match within it, the longest name among prefixes, the first entry among
// equals. `bestMatch` tells how it answers the request.
long MatchEntry(const KspProvider *provider, const Request &request, Match &bestMatch) {
    long best = -1;
    int bestTier = 0;
    bestMatch = Match::None;
    std::size_t bestLength = 0;
    for (uint32_t i = 0; i < provider->dwObjectCount; ++i) {
        const KspKey &entry = provider->pObjectList[i];
        if (!Listed(entry))
            continue;
        Log().LogHexValue("Iteration: ", i);
        Log().LogWideString("Compare name to: ", entry.pszKeyName);
        const Match match = MatchOf(entry, request);
        const int tier = Tier(entry, match);
        const std::size_t length = u16::Length(entry.pszKeyName);
        // Each comparison is strict, so an equal later entry does not replace an earlier one, and
        // an entry that does not match (tier 0) is never chosen. For the request "alpha-2", the
        // entry "alpha-" beats "alpha" as the longer of two prefixes, but any exact match beats
        // both.
        const bool better = tier > bestTier || (tier == bestTier && match > bestMatch) ||
                            (tier == bestTier && match == Match::Prefix && bestMatch == Match::Prefix &&
                             length > bestLength);
        if (better) {
            best = i;
            bestTier = tier;
            bestMatch = match;
            bestLength = length;
        }
    }
    return best;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

} // namespace

// Releases the fields of each entry, then wipes and frees the array, in that order because the
// wipe destroys the pointers. Resetting pointer and count leaves a valid empty list, so a second
// call does nothing and a later reading can fill it again.
void FreeObjectList(KspProvider *provider) {
    for (uint32_t i = 0; i < provider->dwObjectCount; ++i)
        ReleaseKeyFields(&provider->pObjectList[i]);
    if (provider->pObjectList != nullptr)
        SecureZeroMemory(provider->pObjectList, provider->dwObjectCount * sizeof(KspKey));
    std::free(provider->pObjectList);
    provider->pObjectList = nullptr;
    provider->dwObjectCount = 0;
}

SECURITY_STATUS InitializeObjectList(KspProvider *provider, CryptokiLibrary &library) {
    Log().WriteLogLine("InitializeObjectList - Entry");
    // What the list shows depends on the login: private key objects are
    // hidden before one.
    const bool showsPrivate = UserLoggedIn(provider);
    // Counted before the outcome is known, so ListKeyMade adds its keys even if this reading
    // fails.
    ++provider->state->listReadings;
    std::vector<KeyObject> publics, privates;
    const SECURITY_STATUS status = ReadTokenKeyObjects(*library.Standard(), provider->hSession, publics, privates);
    // A failed reading leaves the entries alone. Merging incomplete results as the whole token
    // would empty the slots of keys that are still there.
    if (status == 0) {
        MergeKeyObjects(provider, publics, privates, showsPrivate, true);
        provider->state->listShowsPrivate = showsPrivate;
    }
    Log().WriteLogLine("InitializeObjectList - Exit");
    return status;
}

void MergeKeyObjects(KspProvider *provider, const std::vector<KeyObject> &publics,
                     const std::vector<KeyObject> &privates, bool privateShown, bool wholeToken) {
    Merge(provider, PairKeyObjects(publics, privates, privateShown), wholeToken);
}

// Reads just the new objects and merges them as a partial reading, so the other entries stay
// untouched. A handle of 0 or an object that cannot be read is left out, and the key is listed
// with the half that remains, if there is one.
void ListKeyMade(KspProvider *provider, CK_OBJECT_HANDLE publicKey, CK_OBJECT_HANDLE privateKey) {
    if (provider->state->listReadings == 0)
        return; // read when it is first needed
    std::vector<KeyObject> publics, privates;
    for (auto [handle, objects] : {std::pair{publicKey, &publics}, std::pair{privateKey, &privates}}) {
        KeyObject object;
        if (handle != 0 && ReadKeyObject(P11(), provider->hSession, handle, object) == ObjectRead::Done)
            objects->push_back(std::move(object));
    }
    Log().WriteLogLine("Adding the key just made to the object list");
    MergeKeyObjects(provider, publics, privates, true, false);
}

// Clears the handle wherever it is listed. An entry that still has its other half stays in the
// list; one that has lost both gives up its slot. A handle of 0 is ignored because it stands for a
// missing half and would match entries that have only one.
void ForgetKeyObject(KspProvider *provider, CK_OBJECT_HANDLE object) {
    for (uint32_t i = 0; object != 0 && i < provider->dwObjectCount; ++i) {
        KspKey &entry = provider->pObjectList[i];
        if (!Listed(entry) || (entry.hPublicKey != object && entry.hPrivateKey != object))
            continue;
        if (entry.hPrivateKey == object) {
            entry.hPrivateKey = 0;
            entry.fWholePair = 0;
        }
        if (entry.hPublicKey == object)
            entry.hPublicKey = 0;
        if (!Listed(entry)) {
            Log().LogWideString("Key destroyed, removed from the object list: ", entry.pszKeyName);
            EmptySlot(entry);
        }
    }
}

// Reads each half the record names again and checks class, identifier and name, so a handle that
// now stands for a different object is noticed. The name test counts most for a key without an
// identifier, whose name comes from its label.
bool KeyStillOnToken(const KspProvider *provider, const KspKey &key) {
    const struct {
        CK_OBJECT_HANDLE handle;
        CK_OBJECT_CLASS objectClass;
    } halves[] = {{key.hPublicKey, CKO_PUBLIC_KEY}, {key.hPrivateKey, CKO_PRIVATE_KEY}};
    KeyObject objects[2];
    for (std::size_t i = 0; i < 2; ++i) {
        if (halves[i].handle == 0)
            continue;
        KeyObject &o = objects[i];
        if (ReadKeyObject(P11(), provider->hSession, halves[i].handle, o) != ObjectRead::Done)
            return false;
        const bool same = o.objectClass == halves[i].objectClass && o.id.size() == key.cbKeyId &&
                          std::equal(o.id.begin(), o.id.end(), key.keyId) &&
                          u16::Equal(key.pszKeyName, NameOf(o).c_str());
        if (!same)
            return false;
    }
    // The halves are compared only when both were read; for a record with one half, the other
    // element of `objects` was never filled.
    return key.hPublicKey == 0 || key.hPrivateKey == 0 || HalvesAgree(objects[0], objects[1]);
}

SECURITY_STATUS KeyNameFromObjectId(const uint8_t *id, uint32_t idLength, const uint8_t *label,
                                    uint32_t labelLength, std::u16string &name) {
    name.clear();
    // The null pointer decides, not the length: an identifier that is present but starts with a
    // zero byte gives an empty name, and the label is not consulted.
    if (id != nullptr) {
        Log().WriteLogLine("Converting CKA_ID to key name...");
        Log().LogBytes("CKA_ID: ", id, idLength);
        // The identifier is bytes, not text: one character per byte.
        name = IdText(id, idLength);
        Log().LogWideString("KeyName: ", name.c_str());
    } else {
        Log().WriteLogLine("CKA_ID is not found. Checking label...");
        if (label == nullptr) {
            Log().WriteLogLine("NTE_INVALID_PARAMETER: CKA_ID and label is not provided. Impossible to create valid key "
                               "name.");
            return NTE_INVALID_PARAMETER;
        }
        Log().WriteLogLine("Converting CKA_LABEL to widestring key name");
        name = TextOfLabel(label, labelLength);
    }
    Log().WriteLogLine("Done");
    return 0;
}

// On success the list takes over the pointers inside `record`, so the caller must not release its
// fields. On failure the list is unchanged and the record stays the caller's. The array moves each
// time, so pointers and references to entries do not survive this call.
bool AppendKeyObject(KspProvider *provider, const KspKey &record) {
    const uint32_t count = provider->dwObjectCount;
    auto *grown = static_cast<KspKey *>(std::malloc((count + 1) * sizeof(KspKey)));
    if (grown == nullptr)
        return false;
    if (count > 0)
        std::memcpy(grown, provider->pObjectList, count * sizeof(KspKey));
    std::memcpy(&grown[count], &record, sizeof(KspKey));
    if (provider->pObjectList != nullptr) {
        // The old block is wiped before it is freed. This is why the array is copied by hand:
        // realloc could move it and leave the old contents in memory.
        SecureZeroMemory(provider->pObjectList, count * sizeof(KspKey));
        std::free(provider->pObjectList);
    }
    provider->pObjectList = grown;
    provider->dwObjectCount = count + 1;
    return true;
}

// Returns one key name per call. The first call, with a null state, allocates a zeroed one and so
// starts at slot 0; later calls go on from the stored index.
SECURITY_STATUS ReadKeyNameFromKeyObjectList(KspProvider *provider, EnumState **state, NCryptKeyName **keyName) {
    Log().WriteLogLine("ReadKeyNameFromKeyObjectList - Entry");
    SECURITY_STATUS status = 0;
    if (*state == nullptr) {
        *state = static_cast<EnumState *>(std::calloc(1, sizeof(EnumState)));
        if (*state == nullptr)
            status = NTE_NO_MEMORY;
    }
    if (status == 0) {
        uint32_t index = (*state)->index;
        LogDecimalToInternalLog("EnumState index = ", static_cast<int>(index));
        while (index < provider->dwObjectCount && !Listed(provider->pObjectList[index]))
            ++index; // a slot a key left
        // The stored index moves only when a name is returned, so a call that runs out of memory
        // can be repeated for the same key, and a call at the end keeps reporting the end.
        if (index >= provider->dwObjectCount) {
            Log().WriteLogLine("NTE_NO_MORE_ITEMS");
            status = NTE_NO_MORE_ITEMS;
        } else {
            const char16_t *name = provider->pObjectList[index].pszKeyName;
            const std::size_t nameUnits = u16::Length(name) + 1;
            const char16_t algorithm[] = u"RSA";
            // The structure and both strings share one block, so a single free releases them all.
            // The 4 extra characters hold "RSA" and its terminator.
            const std::size_t bytes = sizeof(NCryptKeyName) + (nameUnits + 4) * sizeof(char16_t);
            auto *block = static_cast<NCryptKeyName *>(std::calloc(1, bytes));
            if (block == nullptr) {
                status = NTE_NO_MEMORY;
            } else {
                auto *text = reinterpret_cast<char16_t *>(block + 1);
                std::memcpy(text, name, nameUnits * sizeof(char16_t));
                std::memcpy(text + nameUnits, algorithm, sizeof algorithm);
                block->pszName = text;
                block->pszAlgid = text + nameUnits;
                block->dwLegacyKeySpec = 0;
                block->dwFlags = 0;
                Log().LogWideString("KeyName = ", name);
                *keyName = block;
                (*state)->index = index + 1;
            }
        }
    }
    Log().WriteLogLine("ReadKeyNameFromKeyObjectList - Exit");
    return status;
}

// Reads pairs of digits as character codes, so "4142" gives "AB". An odd count or a character that
// is no digit gives an empty string, which MatchOf takes as no decoded form. A zero pair ends the
// name, just as a zero byte does in IdText: "410042" gives "A".
std::u16string HexToKeyName(const char16_t *text) {
    const std::size_t n = u16::Length(text);
    std::u16string decoded;
    if (n % 2 != 0)
        return decoded;
    for (std::size_t i = 0; i < n; ++i)
        if (HexDigit(text[i]) < 0)
            return decoded;
    for (std::size_t i = 0; i < n; i += 2) {
        const int value = HexDigit(text[i]) * 16 + HexDigit(text[i + 1]);
        if (value == 0)
            break;
        decoded.push_back(static_cast<char16_t>(value));
    }
    return decoded;
}

// Fills `record` with a copy of the best matching entry. When the token has to be read and that
// fails, its status is returned, and neither `record` nor `prefixOnly` is written.
SECURITY_STATUS FindVexa5KSPKeyfromObjectList(KspProvider *provider, CryptokiLibrary &library,
                                              const char16_t *keyName, KspKey *record, bool *prefixOnly) {
    Log().WriteLogLine("FindVexa5KSPKeyfromObjectList - Entry");
    std::string bytes = u16::ToUtf8(keyName);
    Log().LogBytes("Looking for key with name: ", reinterpret_cast<const uint8_t *>(bytes.data()),
                   static_cast<uint32_t>(bytes.size()));
    SECURITY_STATUS status = 0;
    if (!AnyListed(provider)) {
        Log().WriteLogLine("Number of key objects is 0.");
        status = InitializeObjectList(provider, library);
        if (status != 0)
            Log().LogHexValue("LoadTokenKeys error ", static_cast<uint32_t>(status));
    }
    if (status == 0) {
        Log().WriteLogLine("Test KeyName pointer");
        if (u16::Length(keyName) > kMaxLookupChars)
            Log().WriteLogLine("Overflow!");
        Log().LogWideString("Searching KeyName = ", keyName);
        Log().LogHexValue("Starting iteration. Count: ", provider->dwObjectCount);
        const Request request{keyName, HexToKeyName(keyName), LabelOf(keyName)};
        Match match = Match::None;
        const long index = MatchEntry(provider, request, match);
        // Lets the caller tell an entry whose name merely starts the requested one from an exact
        // match; without a match it is false.
        if (prefixOnly != nullptr)
            *prefixOnly = match == Match::Prefix;
        if (index < 0) {
            Log().WriteLogLine("Key name match not found");
            status = NTE_BAD_KEYSET;
        } else {
            Log().WriteLogLine("Key name match found");
            const KspKey &entry = provider->pObjectList[index];
            Log().WriteLogLine("Copying key");
            record->cbLength = sizeof(KspKey);
            record->dwTag = kKeyTag;
            Log().WriteLogLine("- key name");
            // The name gets its own copy, because the entry's is released when its slot is emptied
            // or the list is freed. The result is checked only after the other fields are copied,
            // so with NTE_NO_MEMORY the record is filled in except for its name.
            record->pszKeyName = CopyWideString(entry.pszKeyName);
            record->cbKeyName = entry.cbKeyName;
            Log().WriteLogLine("- CKA_ID");
            std::memcpy(record->keyId, entry.keyId, kKeyIdBytes);
            record->cbKeyId = entry.cbKeyId;
            std::memcpy(record->label, entry.label, kLabelBytes);
            record->cbLabel = entry.cbLabel;
            Log().WriteLogLine("- key handles");
            record->hPrivateKey = entry.hPrivateKey;
            record->hPublicKey = entry.hPublicKey;
            Log().WriteLogLine("- provider handle");
            record->hAlgorithm = entry.hAlgorithm;
            Log().WriteLogLine("- flags");
            record->dwLegacyKeySpec = entry.dwLegacyKeySpec;
            record->dwExportPolicy = entry.dwExportPolicy;
            record->dwKeyLength = entry.dwKeyLength;
            record->dwKeyUsage = entry.dwKeyUsage;
            std::memcpy(record->publicExponent, entry.publicExponent, sizeof record->publicExponent);
            record->fFinished = entry.fFinished;
            record->fOverwrite = entry.fOverwrite;
            Log().WriteLogLine("- security descriptor");
            Log().WriteLogLine("- key file");
            Log().WriteLogLine("Key was reconstructed");
            if (record->pszKeyName == nullptr)
                status = NTE_NO_MEMORY;
        }
    }
    Log().WriteLogLine("FindVexa5KSPKeyfromObjectList - Exit");
    return status;
}

} // namespace ksp
