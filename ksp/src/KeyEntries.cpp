// The key entries. Each follows the entry convention and makes its handle,
// argument and flag checks. OpenKey, EnumKeys and FreeKey are complete;
// the token work of key creation, key properties, RSA operations and key
// blobs is not part of this provider version yet, so after the checks
// those entries answer NTE_NOT_SUPPORTED.
#include <cstdlib>
#include <string>

#include "Exports.h"
#include "KeyList.h"
#include "KspRecords.h"
#include "ProcessObjects.h"
#include "u16.h"

using namespace ksp;

namespace {

constexpr const char *kNotYetSupported = "NTE_NOT_SUPPORTED: This operation is not supported by this version";

bool HasFlagsOutside(DWORD flags, DWORD accepted) { return (flags & ~accepted) != 0; }

// The provider and key handle tests shared by most key entries.
bool HandlesValid(EntryFrame &f, NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                  SECURITY_STATUS &status) {
    if (!IsValidProvider(hProvider)) {
        status = f.Fail("NTE_INVALID_HANDLE: pProvider is NULL", NTE_INVALID_HANDLE);
        return false;
    }
    if (!IsValidKey(hKey)) {
        status = f.Fail("NTE_INVALID_HANDLE: pKey is NULL", NTE_INVALID_HANDLE);
        return false;
    }
    return true;
}

// The name OpenKey looks up: what follows the provider's reader name and
// one separator when the request carries the reader name, else the request.
std::u16string NameToLookUp(EntryFrame &f, const KspProvider *provider, const char16_t *requested) {
    f.Line("Parsing key name...");
    const char16_t *reader = provider->pszReaderName;
    const char16_t *at = reader != nullptr && *reader != 0 ? u16::Find(requested, reader) : nullptr;
    std::u16string name = requested;
    if (at != nullptr) {
        const std::size_t readerLength = u16::Length(reader);
        const std::size_t position = static_cast<std::size_t>(at - requested);
        f.Text("Reader name found on key name: ", reader);
        f.Text("wstrKeyID: ", requested);
        f.Hex("ReaderName length: ", readerLength);
        f.Hex("Position: ", position);
        const std::size_t start = position + readerLength + 1;
        name = start < name.size() ? name.substr(start) : std::u16string();
    }
    f.Line("Retrieving key name");
    return name;
}

// Whether the key has the objects the requested key spec needs.
bool HasObjectsFor(const KspKey &key, DWORD legacyKeySpec) {
    return ((legacyKeySpec & AT_KEYEXCHANGE) == 0 || key.hPublicKey != 0) &&
           ((legacyKeySpec & AT_SIGNATURE) == 0 || key.hPrivateKey != 0);
}

} // namespace

KSP_EXPORT SECURITY_STATUS Vexo5KSPOpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE *phKey,
                                           LPCWSTR pszKeyName, DWORD dwLegacyKeySpec, DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPOpenKey");
    f.Hex("hProvider       : ", hProvider);
    f.Ptr("phKey           : ", phKey);
    f.Text("pszKeyName      : ", pszKeyName);
    f.Hex("dwLegacyKeySpec : ", dwLegacyKeySpec);
    f.Hex("dwFlags         : ", dwFlags);
    Cache().Invalidate();
    if (!IsValidProvider(hProvider))
        return f.ExitWithoutColon(f.Fail("NTE_INVALID_HANDLE: pProvider is NULL", NTE_INVALID_HANDLE));
    if (phKey == nullptr)
        return f.ExitWithoutColon(f.Fail("NTE_INVALID_PARAMETER: phKey is NULL", NTE_INVALID_PARAMETER));
    if (pszKeyName == nullptr)
        return f.ExitWithoutColon(f.Fail("NTE_INVALID_PARAMETER: pszKeyName is NULL", NTE_INVALID_PARAMETER));
    if ((dwLegacyKeySpec & ~static_cast<DWORD>(AT_KEYEXCHANGE | AT_SIGNATURE)) != 0)
        return f.ExitWithoutColon(f.Fail(
            "NTE_INVALID_PARAMETER: ((dwLegacyKeySpec & ~(AT_KEYEXCHANGE | AT_SIGNATURE)) != 0) ",
            NTE_INVALID_PARAMETER));
    if (HasFlagsOutside(dwFlags, NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG))
        return f.ExitWithoutColon(f.Fail(
            "NTE_BAD_FLAGS: ((dwFlags & ~(NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG)) != 0) ", NTE_BAD_FLAGS));
    if ((dwFlags & NCRYPT_MACHINE_KEY_FLAG) != 0)
        return f.ExitWithoutColon(
            f.Fail("NTE_NOT_SUPPORTED:  (dwFlags & NCRYPT_MACHINE_KEY_FLAG) ", NTE_NOT_SUPPORTED));
    KspProvider *provider = AsProvider(hProvider);
    const std::u16string keyName = NameToLookUp(f, provider, pszKeyName);
    f.Line("Initializing key object");
    auto *key = static_cast<KspKey *>(std::calloc(1, sizeof(KspKey)));
    if (key == nullptr)
        return f.ExitWithoutColon(f.Fail("Not enough memory to initialize key object", NTE_NO_MEMORY));
    f.Line("Find key with specified key name");
    SECURITY_STATUS status = FindVexa5KSPKeyfromObjectList(provider, Process().library, keyName.c_str(), key);
    if (status == 0 && !HasObjectsFor(*key, dwLegacyKeySpec)) {
        // A list read before the token was logged in does not show private
        // key objects; read it once more before giving up.
        ReleaseKeyFields(key);
        *key = KspKey{};
        status = InitializeObjectList(provider, Process().library);
        if (status == 0)
            status = FindVexa5KSPKeyfromObjectList(provider, Process().library, keyName.c_str(), key);
    }
    if (status == 0 && (dwLegacyKeySpec & AT_KEYEXCHANGE) != 0 && key->hPublicKey == 0)
        status = f.Fail("NTE_BAD_KEYSET: AT_KEYEXCHANGE key not found", NTE_BAD_KEYSET);
    if (status == 0 && (dwLegacyKeySpec & AT_SIGNATURE) != 0 && key->hPrivateKey == 0)
        status = f.Fail("NTE_BAD_KEYSET: AT_SIGNATURE Key not found", NTE_BAD_KEYSET);
    if (status != 0) {
        ReleaseKeyObject(key);
        return f.ExitWithoutColon(status);
    }
    *phKey = reinterpret_cast<NCRYPT_KEY_HANDLE>(key);
    f.Hex("Key opened. Handle: ", *phKey);
    return f.ExitWithoutColon(0);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPCreatePersistedKey(NCRYPT_PROV_HANDLE hProvider,
                                                      NCRYPT_KEY_HANDLE *phKey, LPCWSTR pszAlgId,
                                                      LPCWSTR pszKeyName, DWORD dwLegacyKeySpec,
                                                      DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPCreatePersistedKey");
    f.Hex("hProvider       : ", hProvider);
    f.Ptr("phKey           : ", phKey);
    f.Text("pszAlgId        : ", pszAlgId);
    f.Text("pszKeyName      : ", pszKeyName);
    f.Hex("dwLegacyKeySpec : ", dwLegacyKeySpec);
    f.Hex("dwFlags         : ", dwFlags);
    Cache().Invalidate();
    if (!IsValidProvider(hProvider))
        return f.Exit(f.Fail("NTE_INVALID_HANDLE: pProvider is NULL", NTE_INVALID_HANDLE));
    if (phKey == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: phKey is NULL", NTE_INVALID_PARAMETER));
    if (pszAlgId == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pszAlgID is NULL", NTE_INVALID_PARAMETER));
    if (HasFlagsOutside(dwFlags, NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG | NCRYPT_OVERWRITE_KEY_FLAG))
        return f.Exit(f.Fail("NTE_BAD_FLAGS: Only NCRYPT_MACHINE_KEY_FLAG and NCRYPT_OVERWIRTE_KEY_FLAG is acceptable.",
                             NTE_BAD_FLAGS));
    if (!u16::Equal(pszAlgId, u"RSA"))
        return f.Exit(f.Fail("NTE_NOT_SUPPORTED: This KSP only supports NCRYPT_RSA_ALGORITHM", NTE_NOT_SUPPORTED));
    if (dwLegacyKeySpec > AT_SIGNATURE)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: Invalid dwLegacyKeySpec value", NTE_INVALID_PARAMETER));
    return f.Exit(f.Fail(kNotYetSupported, NTE_NOT_SUPPORTED));
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPEnumKeys(NCRYPT_PROV_HANDLE hProvider, LPCWSTR,
                                            NCryptKeyName **ppKeyName, PVOID *ppEnumState,
                                            DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPEnumKeys");
    f.Hex("hProvider   : ", hProvider);
    f.Line("pszScope    : NULL"); // the scope is not looked at
    f.Ptr("ppKeyName   : ", ppKeyName);
    f.Ptr("ppEnumState : ", ppEnumState);
    f.Hex("dwFlags     : ", dwFlags);
    Cache().Invalidate();
    if (!IsValidProvider(hProvider))
        return f.Exit(f.Fail("NTE_INVALID_HANDLE: pProvider == NULL ", NTE_INVALID_HANDLE));
    if (ppKeyName == nullptr || ppEnumState == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: ppKeyName == NULL || ppEnumState == NULL ", NTE_INVALID_PARAMETER));
    if (HasFlagsOutside(dwFlags, NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG))
        return f.Exit(f.Fail("NTE_BAD_FLAGS: ((dwFlags & ~(NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG)) != 0) ",
                             NTE_BAD_FLAGS));
    if ((dwFlags & NCRYPT_MACHINE_KEY_FLAG) != 0)
        return f.Exit(f.Fail("NTE_NOT_SUPPORTED:  (dwFlags & NCRYPT_MACHINE_KEY_FLAG) ", NTE_NOT_SUPPORTED));
    KspProvider *provider = AsProvider(hProvider);
    auto *state = static_cast<EnumState *>(*ppEnumState);
    const bool starting = state == nullptr;
    if (starting) {
        f.Line("EnumState is null");
        const SECURITY_STATUS built = InitializeObjectList(provider, Process().library);
        if (built != 0) {
            f.Hex("LoadTokenKeys error ", static_cast<uint32_t>(built));
            return f.Exit(built);
        }
    } else {
        f.Line("EnumState is initialized");
    }
    NCryptKeyName *name = nullptr;
    const SECURITY_STATUS status = ReadKeyNameFromKeyObjectList(provider, &state, &name);
    if (status != 0) {
        if (starting)
            std::free(state); // nothing was handed out
        return f.Exit(status);
    }
    *ppKeyName = name;
    *ppEnumState = state;
    return f.Exit(0);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPFinalizeKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                               DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPFinalizeKey");
    f.Hex("hProvider : ", hProvider);
    f.Hex("hKey      : ", hKey);
    f.Hex("dwFlags   : ", dwFlags);
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.Exit(status);
    if (HasFlagsOutside(dwFlags, NCRYPT_NO_KEY_VALIDATION | NCRYPT_SILENT_FLAG | NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG))
        return f.Exit(f.Fail("NTE_BAD_FLAGS: Only NCRYPT_NO_KEY_VALIDATION, NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG, "
                             "and NCRYPT_SILENT_FLAG are acceptable flags.",
                             NTE_BAD_FLAGS));
    return f.Exit(f.Fail(kNotYetSupported, NTE_NOT_SUPPORTED));
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPDeleteKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                             DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPDeleteKey");
    f.Hex("hProvider : ", hProvider);
    f.Hex("hKey      : ", hKey);
    f.Hex("dwFlags   : ", dwFlags);
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.Exit(status);
    if (HasFlagsOutside(dwFlags, NCRYPT_SILENT_FLAG))
        return f.Exit(f.Fail("NTE_BAD_FLAGS: Only NCRYPT_SILENT_FLAG is acceptable", NTE_BAD_FLAGS));
    return f.Exit(f.Fail(kNotYetSupported, NTE_NOT_SUPPORTED));
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPFreeKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey) try {
    EntryFrame f("Vexo5KSPFreeKey");
    f.Hex("hProvider : ", hProvider);
    f.Hex("hKey      : ", hKey);
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.Exit(status);
    KspKey *key = AsKey(hKey);
    if (key->pszKeyName != nullptr)
        f.Line("Deleting key name");
    if (key->hPublicKey != 0)
        f.Line("Deleting public key handle");
    if (key->hPrivateKey != 0)
        f.Line("Deleting private key handle");
    if (key->pbImportBlob != nullptr)
        f.Line("Deleting private key blob");
    ReleaseKeyObject(key);
    return f.Exit(0);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPGetKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                  LPCWSTR pszProperty, PBYTE pbOutput, DWORD cbOutput,
                                                  DWORD *pcbResult, DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPGetKeyProperty");
    f.Hex("hProvider   : ", hProvider);
    f.Hex("hKey        : ", hKey);
    f.Text("pszProperty : ", pszProperty);
    f.Ptr("pbOutput    : ", pbOutput);
    f.Hex("cbOutput    : ", cbOutput);
    f.Ptr("pcbResult   : ", pcbResult);
    f.Hex("dwFlags     : ", dwFlags);
    Cache().Invalidate();
    auto finish = [&](SECURITY_STATUS status) {
        if (pcbResult != nullptr)
            *pcbResult = 0;
        return f.Exit(status);
    };
    if (!IsValidProvider(hProvider))
        return finish(f.Fail("NTE_INVALID_HANDLE: Invalid provider handle, pProvider is NULL", NTE_INVALID_HANDLE));
    if (!IsValidKey(hKey))
        return finish(f.Fail("NTE_INVALID_HANDLE: Invalid key handle, pKey is NULL", NTE_INVALID_HANDLE));
    if (pszProperty == nullptr)
        return finish(f.Fail("NTE_INVALID_PARAMETER: pszProperty is NULL", NTE_INVALID_PARAMETER));
    if (u16::Length(pszProperty) > NCRYPT_MAX_PROPERTY_NAME)
        return finish(f.Fail("NTE_INVALID_PARAMETER: Length of pszProperty is longer than NCRYPT_MAX_PROPERTY_NAME",
                             NTE_INVALID_PARAMETER));
    if (pcbResult == nullptr)
        return finish(f.Fail("NTE_INVALID_PARAMETER: pcbResult is NULL", NTE_INVALID_PARAMETER));
    if ((dwFlags & NCRYPT_PERSIST_ONLY_FLAG) != 0)
        return finish(NTE_NOT_SUPPORTED);
    return finish(f.Fail(kNotYetSupported, NTE_NOT_SUPPORTED));
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPSetKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                  LPCWSTR pszProperty, PBYTE pbInput, DWORD cbInput,
                                                  DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPSetKeyProperty");
    f.Hex("hProvider   : ", hProvider);
    f.Hex("hKey        : ", hKey);
    f.Text("pszProperty : ", pszProperty);
    f.Ptr("pbInput     : ", pbInput);
    f.Hex("cbInput     : ", cbInput);
    f.Hex("dwFlags     : ", dwFlags);
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.Exit(status);
    if (pszProperty == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pszProperty is NULL", NTE_INVALID_PARAMETER));
    if (u16::Length(pszProperty) > NCRYPT_MAX_PROPERTY_NAME)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pszProperty is exceeds NCRYPT_MAX_PROPERTY_NAME",
                             NTE_INVALID_PARAMETER));
    if (pbInput == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pbInput is NULL", NTE_INVALID_PARAMETER));
    if (u16::Compare(pszProperty, NCRYPT_SECURITY_DESCR_PROPERTY) != 0 &&
        HasFlagsOutside(dwFlags, NCRYPT_PERSIST_FLAG | NCRYPT_PERSIST_ONLY_FLAG))
        return f.Exit(f.Fail("NTE_BAD_FLAGS: dwFlags contains an invalid flag", NTE_BAD_FLAGS));
    return f.Exit(f.Fail(kNotYetSupported, NTE_NOT_SUPPORTED));
} catch (...) {
    return StatusOfCurrentException();
}

namespace {

// The checks shared by the four RSA operations, in their order.
struct RsaOperation {
    const char *name;
    DWORD acceptedFlags;
    DWORD refusedFlag;
    const char *refusedMessage;
};
const RsaOperation kSign{"Vexo5KSPSignHash", BCRYPT_PAD_PKCS1 | BCRYPT_PAD_PSS | NCRYPT_SILENT_FLAG,
                         BCRYPT_PAD_PSS, "NTE_NOT_SUPPORTED: PSS padding scheme is currently not supported."};
const RsaOperation kVerify{"Vexo5KSPVerifySignature", kSign.acceptedFlags, BCRYPT_PAD_PSS, kSign.refusedMessage};
const RsaOperation kEncrypt{"Vexo5KSPEncrypt",
                            NCRYPT_NO_PADDING_FLAG | NCRYPT_PAD_PKCS1_FLAG | NCRYPT_PAD_OAEP_FLAG | NCRYPT_SILENT_FLAG,
                            NCRYPT_PAD_OAEP_FLAG, "NTE_NOT_SUPPORTED: OAEP padding scheme is currently not supported."};
const RsaOperation kDecrypt{"Vexo5KSPDecrypt", kEncrypt.acceptedFlags, NCRYPT_PAD_OAEP_FLAG, kEncrypt.refusedMessage};

bool FlagsAccepted(EntryFrame &f, const RsaOperation &op, DWORD dwFlags, SECURITY_STATUS &status) {
    if (HasFlagsOutside(dwFlags, op.acceptedFlags)) {
        status = f.Fail("NTE_BAD_FLAGS: The dwFlags parameter contains a value that is not valid.", NTE_BAD_FLAGS);
        return false;
    }
    if ((dwFlags & op.refusedFlag) != 0) {
        status = f.Fail(op.refusedMessage, NTE_NOT_SUPPORTED);
        return false;
    }
    return true;
}

SECURITY_STATUS EncryptOrDecrypt(const RsaOperation &op, NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                 PBYTE pbInput, DWORD cbInput, void *pPaddingInfo, PBYTE pbOutput,
                                 DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags) {
    EntryFrame f(op.name);
    f.Hex("hProvider    : ", hProvider);
    f.Hex("hKey         : ", hKey);
    f.Ptr("pbInput      : ", pbInput);
    f.Hex("cbInput      : ", cbInput);
    f.Ptr("pPaddingInfo : ", pPaddingInfo);
    f.Ptr("pbOutput     : ", pbOutput);
    f.Hex("cbOutput     : ", cbOutput);
    f.Ptr("pcbResult    : ", pcbResult);
    f.Hex("dwFlags      : ", dwFlags);
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.Exit(status);
    if (pbInput == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pbInput is NULL", NTE_INVALID_PARAMETER));
    if (pcbResult == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pcbResult is NULL", NTE_INVALID_PARAMETER));
    if (!FlagsAccepted(f, op, dwFlags, status))
        return f.Exit(status);
    return f.Exit(f.Fail(kNotYetSupported, NTE_NOT_SUPPORTED));
}

} // namespace

KSP_EXPORT SECURITY_STATUS Vexo5KSPEncrypt(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                           PBYTE pbInput, DWORD cbInput, void *pPaddingInfo,
                                           PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult,
                                           DWORD dwFlags) try {
    return EncryptOrDecrypt(kEncrypt, hProvider, hKey, pbInput, cbInput, pPaddingInfo, pbOutput, cbOutput,
                            pcbResult, dwFlags);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPDecrypt(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                           PBYTE pbInput, DWORD cbInput, void *pPaddingInfo,
                                           PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult,
                                           DWORD dwFlags) try {
    return EncryptOrDecrypt(kDecrypt, hProvider, hKey, pbInput, cbInput, pPaddingInfo, pbOutput, cbOutput,
                            pcbResult, dwFlags);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPSignHash(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                            void *pPaddingInfo, PBYTE pbHashValue, DWORD cbHashValue,
                                            PBYTE pbSignature, DWORD cbSignature, DWORD *pcbResult,
                                            DWORD dwFlags) try {
    EntryFrame f(kSign.name);
    f.Hex("hProvider    : ", hProvider);
    f.Hex("hKey         : ", hKey);
    f.Ptr("pPaddingInfo : ", pPaddingInfo);
    f.Ptr("pbHashValue  : ", pbHashValue);
    f.Hex("cbHashValue  : ", cbHashValue);
    f.Ptr("pbSignature  : ", pbSignature);
    f.Hex("cbSignature  : ", cbSignature);
    f.Ptr("pcbResult    : ", pcbResult);
    f.Hex("dwFlags      : ", dwFlags);
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.Exit(status);
    if (pbHashValue == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pbHashValue is NULL", NTE_INVALID_PARAMETER));
    if (pcbResult == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pcbResult is NULL", NTE_INVALID_PARAMETER));
    if (!FlagsAccepted(f, kSign, dwFlags, status))
        return f.Exit(status);
    if ((AsKey(hKey)->dwKeyUsage & NCRYPT_ALLOW_SIGNING_FLAG) == 0)
        return f.Exit(f.Fail("NTE_PERM: The key usage policy does not allow signing", NTE_PERM));
    return f.Exit(f.Fail(kNotYetSupported, NTE_NOT_SUPPORTED));
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPVerifySignature(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                   void *pPaddingInfo, PBYTE pbHashValue,
                                                   DWORD cbHashValue, PBYTE pbSignature,
                                                   DWORD cbSignature, DWORD dwFlags) try {
    EntryFrame f(kVerify.name);
    f.Hex("hProvider    : ", hProvider);
    f.Hex("hKey         : ", hKey);
    f.Ptr("pPaddingInfo : ", pPaddingInfo);
    f.Ptr("pbHashValue  : ", pbHashValue);
    f.Hex("cbHashValue  : ", cbHashValue);
    f.Ptr("pbSignature  : ", pbSignature);
    f.Hex("cbSignature  : ", cbSignature);
    f.Hex("dwFlags      : ", dwFlags);
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.ExitWithoutColon(status);
    if (pbHashValue == nullptr)
        return f.ExitWithoutColon(f.Fail("NTE_INVALID_PARAMETER: pbHashValue is NULL", NTE_INVALID_PARAMETER));
    if (pbSignature == nullptr)
        return f.ExitWithoutColon(f.Fail("NTE_INVALID_PARAMETER: pbSignature is NULL", NTE_INVALID_PARAMETER));
    if (!FlagsAccepted(f, kVerify, dwFlags, status))
        return f.ExitWithoutColon(status);
    return f.ExitWithoutColon(f.Fail(kNotYetSupported, NTE_NOT_SUPPORTED));
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPImportKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hImportKey,
                                             LPCWSTR pszBlobType, NCryptBufferDesc *pParameterList,
                                             NCRYPT_KEY_HANDLE *phKey, PBYTE pbData, DWORD cbData,
                                             DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPImportKey");
    f.Hex("hProvider      : ", hProvider);
    f.Hex("hImportKey     : ", hImportKey);
    f.Text("pszBlobType    : ", pszBlobType);
    f.Ptr("pParameterList : ", pParameterList);
    f.Ptr("phKey          : ", phKey);
    f.Ptr("pbData         : ", pbData);
    f.Hex("cbData         : ", cbData);
    f.Hex("dwFlags        : ", dwFlags);
    Cache().Invalidate();
    if (!IsValidProvider(hProvider))
        return f.Exit(f.Fail("NTE_INVALID_HANDLE: pProvider is NULL", NTE_INVALID_HANDLE));
    if (!u16::Equal(pszBlobType, u"RSAPUBLICBLOB") && !u16::Equal(pszBlobType, u"RSAPRIVATEBLOB"))
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: Only RSA BLOBs are currently supported", NTE_NOT_SUPPORTED));
    if (phKey == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: phKey is NULL", NTE_INVALID_PARAMETER));
    if (pbData == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pbData is NULL", NTE_INVALID_PARAMETER));
    if (cbData == 0)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: cbData is 0", NTE_INVALID_PARAMETER));
    if (HasFlagsOutside(dwFlags, 0x6E8))
        return f.Exit(f.Fail("NTE_BAD_FLAGS: The dwFlags parameter contains a value that is not valid.", NTE_BAD_FLAGS));
    if ((dwFlags & (NCRYPT_MACHINE_KEY_FLAG | NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG)) != 0)
        return f.Exit(f.Fail("NTE_NOT_SUPPORTED: NCRYPT_MACHINE_KEY_FLAG and NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG "
                             "are not supported flags.",
                             NTE_NOT_SUPPORTED));
    return f.Exit(f.Fail(kNotYetSupported, NTE_NOT_SUPPORTED));
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPExportKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                             NCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                                             NCryptBufferDesc *pParameterList, PBYTE pbOutput,
                                             DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPExportKey");
    f.Hex("hProvider      : ", hProvider);
    f.Hex("hKey           : ", hKey);
    f.Hex("hExportKey     : ", hExportKey);
    f.Text("pszBlobType    : ", pszBlobType);
    f.Ptr("pParameterList : ", pParameterList);
    f.Ptr("pbOutput       : ", pbOutput);
    f.Hex("cbOutput       : ", cbOutput);
    f.Ptr("pcbResult      : ", pcbResult);
    f.Hex("dwFlags        : ", dwFlags);
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.Exit(status);
    if (pcbResult == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pcbResult is NULL", NTE_INVALID_PARAMETER));
    if (dwFlags != 0 && dwFlags != NCRYPT_SILENT_FLAG)
        return f.Exit(f.Fail("NTE_BAD_FLAGS: No flags are defined for this function.", NTE_BAD_FLAGS));
    return f.Exit(f.Fail(kNotYetSupported, NTE_NOT_SUPPORTED));
} catch (...) {
    return StatusOfCurrentException();
}
