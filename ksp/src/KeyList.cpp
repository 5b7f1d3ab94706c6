#include "KeyList.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "DebugClass.h"
#include "MemProtect.h"
#include "TokenSession.h"
#include "TokenText.h"
#include "u16.h"

namespace ksp {

namespace {

constexpr CK_ULONG kMaxFoundObjects = 1000;
constexpr uint32_t kMaxLookupChars = 1024;

DebugClass &Log() { return InternalLog(); }

// How a search for key objects ended.
enum class Search { Found, CallFailed, NoMemory };

// The handles of the token's key objects of one class, in two passes: the
// library answers a search without a handle array with the number of
// matches. The handle pass never takes more than the count pass reported.
Search FindKeyObjects(CK_FUNCTION_LIST &p11, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                      std::vector<CK_OBJECT_HANDLE> &handles) {
    CK_BBOOL token = CK_TRUE;
    CK_ATTRIBUTE search[] = {{CKA_TOKEN, &token, sizeof token}, {CKA_CLASS, &objectClass, sizeof objectClass}};
    CK_ULONG count = 0;
    if (p11.C_FindObjectsInit(session, search, 2) != CKR_OK)
        return Search::CallFailed;
    const CK_RV counted = p11.C_FindObjects(session, nullptr, kMaxFoundObjects, &count);
    if (p11.C_FindObjectsFinal(session) != CKR_OK || counted != CKR_OK)
        return Search::CallFailed;
    try {
        handles.assign(count, 0);
    } catch (const std::exception &) { // a count no array can hold
        return Search::NoMemory;
    }
    if (count == 0)
        return Search::Found;
    if (p11.C_FindObjectsInit(session, search, 2) != CKR_OK)
        return Search::CallFailed;
    CK_ULONG found = 0;
    const CK_RV listed = p11.C_FindObjects(session, handles.data(), count, &found);
    if (p11.C_FindObjectsFinal(session) != CKR_OK || listed != CKR_OK)
        return Search::CallFailed;
    handles.resize(found);
    return Search::Found;
}

// One pass of the list build: the search's failure, logged.
bool Searched(Search result, const char *errorLine) {
    if (result == Search::NoMemory)
        Log().WriteLogLine("NTE_INTERNAL_ERROR: Object memory allocation error");
    else if (result == Search::CallFailed)
        Log().WriteLogLine(errorLine);
    return result == Search::Found;
}

struct KeyAttributes {
    uint8_t id[kKeyIdBytes];
    uint8_t label[kKeyIdBytes];
    CK_ULONG bits;
    CK_ULONG idLength;
    CK_ULONG labelLength;
};

// How the read of one key object ended.
enum class Read { Done, Vanished, Failed };

// Reads CKA_ID, CKA_LABEL and CKA_MODULUS_BITS in one call. A token that
// keeps the modulus length on the public key only answers that the type is
// invalid for a private key; the identifier and label are still good then,
// and the key length comes from the public half of the pair. An object
// destroyed since the search (by another handle or process) is gone, not a
// failure of the list.
Read ReadKeyAttributes(CK_FUNCTION_LIST &p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle,
                       KeyAttributes &out) {
    out = KeyAttributes{};
    CK_ATTRIBUTE read[] = {{CKA_ID, out.id, kKeyIdBytes},
                           {CKA_LABEL, out.label, kKeyIdBytes},
                           {CKA_MODULUS_BITS, &out.bits, sizeof out.bits}};
    const CK_RV rv = p11.C_GetAttributeValue(session, handle, read, 3);
    const bool onlyBitsMissing = rv == CKR_ATTRIBUTE_TYPE_INVALID && read[0].ulValueLen != CK_UNAVAILABLE_INFORMATION &&
                                 read[1].ulValueLen != CK_UNAVAILABLE_INFORMATION &&
                                 read[2].ulValueLen == CK_UNAVAILABLE_INFORMATION;
    if (rv == CKR_OBJECT_HANDLE_INVALID)
        return Read::Vanished;
    if (rv != CKR_OK && !onlyBitsMissing)
        return Read::Failed;
    if (onlyBitsMissing)
        out.bits = 0;
    out.idLength = read[0].ulValueLen;
    out.labelLength = read[1].ulValueLen;
    return Read::Done;
}

char16_t *CopyWide(const std::u16string &s) {
    auto *copy = static_cast<char16_t *>(std::malloc((s.size() + 1) * sizeof(char16_t)));
    if (copy != nullptr) {
        std::memcpy(copy, s.data(), s.size() * sizeof(char16_t));
        copy[s.size()] = 0;
    }
    return copy;
}

bool EqualNoCase(const std::u16string &a, const char16_t *b) {
    return u16::Length(b) == a.size() && u16::CompareNoCaseAscii(a.c_str(), b, a.size()) == 0;
}

// True when `request` begins with the non-empty `name`, case ignored.
bool BeginsWith(const std::u16string &request, const char16_t *name) {
    const std::size_t n = u16::Length(name);
    return n > 0 && request.size() >= n && u16::CompareNoCaseAscii(request.c_str(), name, n) == 0;
}

// How well an entry answers a request, best last. A name or its
// hexadecimal form equal to the entry's name beats the name the application
// gave the key (its label), which beats a request that only begins with the
// entry's name.
enum class Match { None, Prefix, Label, DecodedName, Name };

struct Request {
    std::u16string name;
    std::u16string decoded;           // the name read as hexadecimal digits, or empty
    std::optional<TokenLabel> label; // the label a key of that name carries, if it has one
};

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
    if (request.label && request.label->length > 0 && entry.cbLabel == request.label->length &&
        std::memcmp(entry.label, request.label->text.data(), entry.cbLabel) == 0)
        return Match::Label;
    return prefix ? Match::Prefix : Match::None;
}

// The index of the entry a request names, or -1: the best match, the
// longest name among prefixes, the first entry among equals.
long MatchEntry(const KspProvider *provider, const Request &request) {
    long best = -1;
    Match bestMatch = Match::None;
    std::size_t bestLength = 0;
    for (uint32_t i = 0; i < provider->dwObjectCount; ++i) {
        const KspKey &entry = provider->pObjectList[i];
        Log().LogHexValue("Iteration: ", i);
        Log().LogWideString("Compare name to: ", entry.pszKeyName);
        const Match match = MatchOf(entry, request);
        const std::size_t length = u16::Length(entry.pszKeyName);
        if (match > bestMatch || (match == Match::Prefix && bestMatch == Match::Prefix && length > bestLength)) {
            best = i;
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
    FreeObjectList(provider);
    CK_FUNCTION_LIST &p11 = *library.Standard();
    SECURITY_STATUS status = 0;
    std::vector<CK_OBJECT_HANDLE> publicKeys, privateKeys;

    // What the list shows depends on the login: private key objects are
    // hidden before one.
    provider->state->listShowsPrivate = UserLoggedIn(provider);
    ++provider->state->listReadings;

    Log().WriteLogLine("Find Token Public Keys");
    if (!Searched(FindKeyObjects(p11, provider->hSession, CKO_PUBLIC_KEY, publicKeys), "Find Token Public Keys error"))
        status = NTE_INTERNAL_ERROR;
    if (status == 0) {
        LogDecimalToInternalLog("numPublicKeys = ", static_cast<int>(publicKeys.size()));
        Log().WriteLogLine("Find Token Private Keys ");
        if (!Searched(FindKeyObjects(p11, provider->hSession, CKO_PRIVATE_KEY, privateKeys),
                      "Find Token Private Keys error"))
            status = NTE_INTERNAL_ERROR;
    }
    struct Pass {
        const std::vector<CK_OBJECT_HANDLE> &handles;
        CK_OBJECT_CLASS objectClass;
        const char *readLine;
        const char *errorLine;
    };
    const Pass passes[] = {
        {publicKeys, CKO_PUBLIC_KEY, "Get Public Key atrributes ", "Get Public Keys atrributes error"},
        {privateKeys, CKO_PRIVATE_KEY, "Get Private Key atrributes", "Get Private Keys atrributes error"},
    };
    for (const Pass &pass : passes) {
        for (std::size_t i = 0; status == 0 && i < pass.handles.size(); ++i) {
            KeyAttributes a;
            const Read read = ReadKeyAttributes(p11, provider->hSession, pass.handles[i], a);
            if (read == Read::Vanished) {
                Log().LogHexValue("Key object destroyed since the search, skipped: ", pass.handles[i]);
                continue;
            }
            if (read == Read::Failed) {
                Log().WriteLogLine(pass.errorLine);
                status = NTE_INTERNAL_ERROR;
                break;
            }
            Log().WriteLogLine(pass.readLine);
            Log().LogBytes("CKA_ID\t\t: ", a.id, static_cast<uint32_t>(a.idLength));
            Log().LogBytes("CKA_LABEL\t: ", a.label, static_cast<uint32_t>(a.labelLength));
            LogDecimalToInternalLog("CKA_MODULUS_BITS: ", static_cast<int>(a.bits));
            AddKeyToObjectList(provider, pass.handles[i], static_cast<uint32_t>(pass.objectClass), a.id,
                               static_cast<uint32_t>(a.idLength), a.label, static_cast<uint32_t>(a.labelLength),
                               static_cast<uint32_t>(a.bits));
        }
    }
    Log().WriteLogLine("InitializeObjectList - Exit");
    return status;
}

void AddKeyToObjectList(KspProvider *provider, CK_OBJECT_HANDLE handle, uint32_t objectClass, const uint8_t *id,
                        uint32_t idLength, const uint8_t *label, uint32_t labelLength, uint32_t modulusBits) {
    const bool isPublic = objectClass == CKO_PUBLIC_KEY;
    if (idLength > 0) {
        for (uint32_t i = 0; i < provider->dwObjectCount; ++i) {
            KspKey &entry = provider->pObjectList[i];
            if (entry.cbKeyId != idLength || std::memcmp(entry.keyId, id, idLength) != 0)
                continue;
            CK_OBJECT_HANDLE &slot = isPublic ? entry.hPublicKey : entry.hPrivateKey;
            if (slot != 0) {
                Log().WriteLogLine("Duplicate Key ID error, skip key");
                return;
            }
            slot = handle;
            if (entry.dwKeyLength == 0)
                entry.dwKeyLength = modulusBits;
            Log().WriteLogLine(isPublic ? "Public key paired with private key in object list"
                                        : "Private key paired with public key in object list");
            return;
        }
    }
    std::u16string name;
    if (KeyNameFromObjectId(idLength > 0 ? id : nullptr, idLength, labelLength > 0 ? label : nullptr, labelLength,
                            name) != 0)
        return;
    KspKey *record = nullptr;
    if (CreateKeyObject(name.c_str(), &record) != 0)
        return;
    (isPublic ? record->hPublicKey : record->hPrivateKey) = handle;
    Log().WriteLogLine(isPublic ? "Public key created and added to object list"
                                : "Private key created and added to object list");
    std::memcpy(record->keyId, id, idLength);
    record->cbKeyId = idLength;
    const uint32_t kept = labelLength < kLabelBytes ? labelLength : static_cast<uint32_t>(kLabelBytes);
    if (kept > 0)
        std::memcpy(record->label, label, kept);
    record->cbLabel = kept;
    record->dwKeyLength = modulusBits;
    record->fFinished = 1;
    if (AppendKeyObject(provider, *record))
        std::free(record); // the list owns what the record held
    else
        ReleaseKeyObject(record);
}

SECURITY_STATUS KeyNameFromObjectId(const uint8_t *id, uint32_t idLength, const uint8_t *label,
                                    uint32_t labelLength, std::u16string &name) {
    name.clear();
    if (id != nullptr) {
        Log().WriteLogLine("Converting CKA_ID to key name...");
        Log().LogBytes("CKA_ID: ", id, idLength);
        // The identifier is bytes, not text: one character per byte.
        for (uint32_t i = 0; i < idLength && id[i] != 0; ++i)
            name.push_back(static_cast<char16_t>(id[i]));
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

bool AppendKeyObject(KspProvider *provider, const KspKey &record) {
    const uint32_t count = provider->dwObjectCount;
    auto *grown = static_cast<KspKey *>(std::malloc((count + 1) * sizeof(KspKey)));
    if (grown == nullptr)
        return false;
    if (count > 0)
        std::memcpy(grown, provider->pObjectList, count * sizeof(KspKey));
    std::memcpy(&grown[count], &record, sizeof(KspKey));
    if (provider->pObjectList != nullptr) {
        SecureZeroMemory(provider->pObjectList, count * sizeof(KspKey));
        std::free(provider->pObjectList);
    }
    provider->pObjectList = grown;
    provider->dwObjectCount = count + 1;
    return true;
}

SECURITY_STATUS ReadKeyNameFromKeyObjectList(KspProvider *provider, EnumState **state, NCryptKeyName **keyName) {
    Log().WriteLogLine("ReadKeyNameFromKeyObjectList - Entry");
    SECURITY_STATUS status = 0;
    if (*state == nullptr) {
        *state = static_cast<EnumState *>(std::calloc(1, sizeof(EnumState)));
        if (*state == nullptr)
            status = NTE_NO_MEMORY;
    }
    if (status == 0) {
        const uint32_t index = (*state)->index;
        LogDecimalToInternalLog("EnumState index = ", static_cast<int>(index));
        if (index >= provider->dwObjectCount) {
            Log().WriteLogLine("NTE_NO_MORE_ITEMS");
            status = NTE_NO_MORE_ITEMS;
        } else {
            const char16_t *name = provider->pObjectList[index].pszKeyName;
            const std::size_t nameUnits = u16::Length(name) + 1;
            const char16_t algorithm[] = u"RSA";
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
                ++(*state)->index;
            }
        }
    }
    Log().WriteLogLine("ReadKeyNameFromKeyObjectList - Exit");
    return status;
}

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

SECURITY_STATUS FindVexa5KSPKeyfromObjectList(KspProvider *provider, CryptokiLibrary &library,
                                              const char16_t *keyName, KspKey *record) {
    Log().WriteLogLine("FindVexa5KSPKeyfromObjectList - Entry");
    std::string bytes = u16::ToUtf8(keyName);
    Log().LogBytes("Looking for key with name: ", reinterpret_cast<const uint8_t *>(bytes.data()),
                   static_cast<uint32_t>(bytes.size()));
    SECURITY_STATUS status = 0;
    if (provider->dwObjectCount == 0) {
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
        const long index = MatchEntry(provider, request);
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
            record->pszKeyName = CopyWide(entry.pszKeyName);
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
