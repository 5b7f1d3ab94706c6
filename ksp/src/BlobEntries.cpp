// Key blobs: ImportKey makes a key from an RSA public or private blob
// (optionally encrypted for a key already on the token), ExportKey writes
// a finished key's public key as a public blob, when its values are a key
// the provider takes (PublicHalf.h). Private keys never leave the token. A
// caller's blob is checked whole before anything is made from it: its magic
// against the blob type, its parts against the bytes there are and against
// its bit length, its exponent and modulus for values an RSA key can have,
// its length against the sizes the token takes, a private blob for its full
// private parts and, unless the caller asks for no validation, for parts
// that form one RSA key.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "EntryChecks.h"
#include "Exports.h"
#include "KeyBinding.h"
#include "KeyBlobs.h"
#include "KeyLengths.h"
#include "KeyList.h"
#include "Login.h"
#include "MemProtect.h"
#include "ProcessObjects.h"
#include "PublicHalf.h"
#include "TokenSession.h"
#include "TokenText.h"
#include "u16.h"

using namespace ksp;

namespace {

constexpr const char16_t *kPublicBlob = u"RSAPUBLICBLOB";
constexpr const char16_t *kPrivateBlob = u"RSAPRIVATEBLOB";
constexpr const char16_t *kFullPrivateBlob = u"RSAFULLPRIVATEBLOB";
constexpr DWORD kImportFlags = NCRYPT_NO_KEY_VALIDATION | NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG |
                               NCRYPT_OVERWRITE_KEY_FLAG | NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG |
                               NCRYPT_DO_NOT_FINALIZE_FLAG;
// The clear bytes in front of a blob encrypted for an import key.
constexpr DWORD kClearPrefixBytes = 8;

// The blob types an import takes and the magics a blob of each carries: a
// private blob holds the primes alone or the full private key. A full
// private blob type is only exported.
constexpr uint32_t kPublicMagics[] = {BCRYPT_RSAPUBLIC_MAGIC};
constexpr uint32_t kPrivateMagics[] = {BCRYPT_RSAPRIVATE_MAGIC, BCRYPT_RSAFULLPRIVATE_MAGIC};
struct ImportType {
    const char16_t *name;
    bool isPrivate;
    std::span<const uint32_t> magics;
};
constexpr ImportType kImportTypes[] = {{kPublicBlob, false, kPublicMagics}, {kPrivateBlob, true, kPrivateMagics}};

const ImportType *FindImportType(const char16_t *name) {
    for (const ImportType &type : kImportTypes)
        if (u16::Equal(name, type.name))
            return &type;
    return nullptr;
}

struct KeyRelease {
    void operator()(KspKey *key) const { ReleaseKeyObject(key); }
};
using KeyRecord = std::unique_ptr<KspKey, KeyRelease>;

// The name of the last key-name buffer; `found` false when there is none.
// A key-name buffer must hold a terminated wide string within its length.
SECURITY_STATUS ReadKeyNameFromParams(const NCryptBufferDesc *list, std::u16string &name, bool &found) {
    found = false;
    if (list->cBuffers != 0 && list->pBuffers == nullptr)
        return NTE_INVALID_PARAMETER;
    for (ULONG i = 0; i < list->cBuffers; ++i) {
        const NCryptBuffer &b = list->pBuffers[i];
        if (b.BufferType != NCRYPTBUFFER_PKCS_KEY_NAME || b.pvBuffer == nullptr || b.cbBuffer < 2)
            continue;
        const auto *text = static_cast<const char16_t *>(b.pvBuffer);
        const std::size_t units = b.cbBuffer / 2;
        std::size_t length = 0;
        while (length < units && text[length] != 0)
            ++length;
        if (length == units)
            return NTE_INVALID_PARAMETER;
        name.assign(text, length);
        found = true;
    }
    return 0;
}

// Every import ends logged out, so that the next operation that needs the
// user logs in again. The login is the whole process's: while an operation
// on another provider handle still uses it, the logout waits for that one.
void LogoutAfterImport(LoginUse &loginUse) { loginUse.EndWithLogout(); }

// The blob's bytes: as given, or the clear prefix followed by the rest
// decrypted with the import key's private object, which needs the user
// logged in.
SECURITY_STATUS ReadBlob(EntryFrame &f, KspProvider *provider, NCRYPT_KEY_HANDLE hImportKey, const uint8_t *data,
                         DWORD cbData, DWORD dwFlags, std::vector<uint8_t> &blob) {
    if (hImportKey == 0) {
        blob.assign(data, data + cbData);
        return 0;
    }
    if (!IsValidKey(hImportKey))
        return f.Fail("NTE_INVALID_HANDLE: hImportKey handle is invalid", NTE_INVALID_HANDLE);
    if (cbData <= kClearPrefixBytes)
        return f.Fail("NTE_INVALID_PARAMETER: cbData is too small for an encrypted blob", NTE_INVALID_PARAMETER);
    KspKey *importKey = AsKey(hImportKey);
    if (const SECURITY_STATUS login = Login(provider, dwFlags); login != 0)
        return f.Fail("Failed to login. Operation aborted", login);
    if (const SECURITY_STATUS bound = BindByName(f, provider, importKey); bound != 0)
        return bound;
    RSAPair pair;
    pair.SetSession(provider->hSession);
    pair.SetLibrary(&Process().library);
    pair.modulusBits = importKey->dwKeyLength;
    pair.privateKeyHandle = importKey->hPrivateKey;
    uint32_t length = 0;
    SECURITY_STATUS status =
        pair.Decrypt(data + kClearPrefixBytes, cbData - kClearPrefixBytes, nullptr, &length);
    if (status != 0)
        return status;
    blob.assign(data, data + kClearPrefixBytes);
    blob.resize(kClearPrefixBytes + length);
    status = pair.Decrypt(data + kClearPrefixBytes, cbData - kClearPrefixBytes, blob.data() + kClearPrefixBytes,
                          &length);
    blob.resize(kClearPrefixBytes + length);
    return status;
}

// A key part right-aligned in a zeroed buffer of the size the record's key
// length gives it (big-endian: leading zeros keep the value).
uint8_t *PaddedCopy(const SecretBytes &part, std::size_t size) {
    auto *copy = static_cast<uint8_t *>(std::calloc(size, 1));
    if (copy == nullptr)
        throw std::bad_alloc();
    std::memcpy(copy + (size - part.Size()), part.Data(), part.Size());
    return copy;
}

// The blob's header and parts. A blob shorter than its header or than the
// parts it announces cannot be read at all; one of another kind than its
// type is not read.
SECURITY_STATUS ParseBlob(EntryFrame &f, const std::vector<uint8_t> &blob, const ImportType &type,
                          PrivateKeyBlob &parsed) {
    const SECURITY_STATUS status = parsed.Parse(blob.data(), static_cast<uint32_t>(blob.size()), type.magics);
    if (status == NTE_BAD_DATA)
        return f.Fail("NTE_BAD_DATA: The blob's magic is not that of its blob type", NTE_BAD_DATA);
    if (status == NTE_BUFFER_TOO_SMALL)
        f.Line("NTE_INTERNAL_ERROR: cbBlobBuffer is too small");
    return status == 0 ? 0 : NTE_INTERNAL_ERROR;
}

// A parsed blob's values, in the order the import looks at them: the
// exponent's length, the lengths against the bit length, the public part,
// the length against the token's, then the private parts. Nothing is made
// from a blob that fails.
SECURITY_STATUS CheckParts(EntryFrame &f, const PrivateKeyBlob &parsed, bool isPrivate, DWORD dwFlags,
                           const NCRYPT_SUPPORTED_LENGTHS &tokenLengths) {
    if (parsed.publicExponentLength > kExponentBytes)
        return f.Fail("Public exponent length exceeds 32 bits", NTE_NOT_SUPPORTED);
    if (!parsed.Consistent(isPrivate))
        return f.Fail("NTE_BAD_DATA: The blob's part lengths do not agree with its bit length", NTE_BAD_DATA);
    // With or without validation: such values are no RSA key at all.
    if (!parsed.PublicPartIsRsa())
        return f.Fail("NTE_BAD_DATA: The blob's exponent or modulus is not that of an RSA key", NTE_BAD_DATA);
    // The lengths a generated key may have: a key the token would take but
    // never sign or decrypt with is not made at all.
    if (!IsSupportedLength(tokenLengths, parsed.bitLength))
        return f.Fail("NTE_NOT_SUPPORTED: The token does not take keys of this length", NTE_NOT_SUPPORTED);
    // A private key needs all its parts on the token.
    if (isPrivate && !parsed.full)
        return f.Fail("NTE_INTERNAL_ERROR: The private key blob lacks the full private key", NTE_INTERNAL_ERROR);
    if (isPrivate && (dwFlags & NCRYPT_NO_KEY_VALIDATION) == 0 && !parsed.FormsRsaKey())
        return f.Fail("NTE_BAD_DATA: The private key blob's parts do not form an RSA key", NTE_BAD_DATA);
    return 0;
}

// Fills the record from a checked blob.
void TakeParts(KspKey *key, const PrivateKeyBlob &parsed, bool isPrivate, const std::vector<uint8_t> &blob) {
    key->dwKeyLength = parsed.bitLength;
    key->dwLegacyKeySpec = 0;
    std::memset(key->publicExponent, 0, sizeof key->publicExponent);
    std::memcpy(key->publicExponent + (sizeof key->publicExponent - parsed.publicExponentLength),
                parsed.publicExponent.Data(), parsed.publicExponentLength);
    const std::size_t modulusBytes = parsed.bitLength / 8, primeBytes = parsed.bitLength / 16;
    key->pbModulus = PaddedCopy(parsed.modulus, modulusBytes);
    if (!isPrivate)
        return;
    key->pbPrime1 = PaddedCopy(parsed.prime1, primeBytes);
    key->pbPrime2 = PaddedCopy(parsed.prime2, primeBytes);
    key->pbExponent1 = PaddedCopy(parsed.exponent1, primeBytes);
    key->pbExponent2 = PaddedCopy(parsed.exponent2, primeBytes);
    key->pbCoefficient = PaddedCopy(parsed.coefficient, primeBytes);
    key->pbPrivateExponent = PaddedCopy(parsed.privateExponent, modulusBytes);
    key->pbImportBlob = static_cast<uint8_t *>(std::malloc(blob.size()));
    if (key->pbImportBlob == nullptr)
        throw std::bad_alloc();
    std::memcpy(key->pbImportBlob, blob.data(), blob.size());
    key->cbImportBlob = static_cast<uint32_t>(blob.size());
}

// A public blob becomes a public key object at once.
SECURITY_STATUS CreatePublicOnToken(EntryFrame &f, KspProvider *provider, KspKey *key, const TokenLabel &label,
                                    DWORD dwFlags) {
    PublicKey publicKey;
    uint8_t id[kImportedKeyIdBytes] = {};
    if (P11().C_GenerateRandom(provider->hSession, id, sizeof id) != CKR_OK)
        return f.Fail("NTE_INTERNAL_ERROR: Random number generation failed", NTE_INTERNAL_ERROR);
    f.Line("Initializing public key attributes");
    publicKey.SetSession(provider->hSession);
    publicKey.SetLibrary(&Process().library);
    publicKey.SetModulus(key->pbModulus, key->dwKeyLength / 8);
    publicKey.SetPublicExponent(key->publicExponent);
    publicKey.SetId(id);
    f.Line("Creating public key");
    const bool named = key->pszKeyName != nullptr;
    if (named) {
        if (const SECURITY_STATUS login = Login(provider, dwFlags); login != 0)
            return f.Fail("Failed to login. Operation aborted", login);
    }
    const CK_RV rv = publicKey.CreateOnToken(2, named ? label.text.data() : nullptr, named ? label.length : 0);
    if (rv != CKR_OK) {
        f.Hex("Public key creation failed: ", rv);
        return NTE_INTERNAL_ERROR;
    }
    key->hPublicKey = publicKey.GetObjectHandle();
    key->fFinished = 1;
    if (named)
        ListKeyMade(provider, key->hPublicKey, 0); // a token object: this handle lists it now
    return 0;
}

} // namespace

KSP_EXPORT SECURITY_STATUS Vexo5KSPImportKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hImportKey,
                                             LPCWSTR pszBlobType, NCryptBufferDesc *pParameterList,
                                             NCRYPT_KEY_HANDLE *phKey, PBYTE pbData, DWORD cbData,
                                             DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPImportKey", {{"hProvider      : ", hProvider},
                                       {"hImportKey     : ", hImportKey},
                                       {"pszBlobType    : ", pszBlobType},
                                       {"pParameterList : ", pParameterList},
                                       {"phKey          : ", phKey},
                                       {"pbData         : ", pbData},
                                       {"cbData         : ", cbData},
                                       {"dwFlags        : ", dwFlags}});
    Cache().Invalidate();
    if (!IsValidProvider(hProvider))
        return f.Exit(f.Fail("NTE_INVALID_HANDLE: pProvider is NULL", NTE_INVALID_HANDLE));
    const ImportType *type = FindImportType(pszBlobType);
    if (type == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: Only RSA BLOBs are currently supported", NTE_NOT_SUPPORTED));
    const bool isPrivate = type->isPrivate;
    if (phKey == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: phKey is NULL", NTE_INVALID_PARAMETER));
    if (pbData == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pbData is NULL", NTE_INVALID_PARAMETER));
    if (cbData == 0)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: cbData is 0", NTE_INVALID_PARAMETER));
    if (HasFlagsOutside(dwFlags, kImportFlags))
        return f.Exit(f.Fail("NTE_BAD_FLAGS: The dwFlags parameter contains a value that is not valid.", NTE_BAD_FLAGS));
    if ((dwFlags & (NCRYPT_MACHINE_KEY_FLAG | NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG)) != 0)
        return f.Exit(f.Fail("NTE_NOT_SUPPORTED: NCRYPT_MACHINE_KEY_FLAG and NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG "
                             "are not supported flags.",
                             NTE_NOT_SUPPORTED));
    KspProvider *provider = AsProvider(hProvider);
    ProviderHold hold(provider);
    LoginUse loginUse(provider);
    std::u16string name;
    bool named = false;
    if (pParameterList != nullptr) {
        if (const SECURITY_STATUS read = ReadKeyNameFromParams(pParameterList, name, named); read != 0)
            return f.Exit(f.Fail("ReadKeyNameFromParams failed", read));
    }
    SECURITY_STATUS refused = 0;
    const std::optional<TokenLabel> label = LabelForNewKey(f, named ? name.c_str() : nullptr, refused);
    if (!label)
        return f.Exit(refused);
    KspKey *made = nullptr;
    if (const SECURITY_STATUS status = CreateKeyObject(named ? name.c_str() : nullptr, &made); status != 0)
        return f.Exit(status);
    KeyRecord key(made);

    std::vector<uint8_t> blob;
    SECURITY_STATUS status = ReadBlob(f, provider, hImportKey, pbData, cbData, dwFlags, blob);
    PrivateKeyBlob parsed;
    if (status == 0)
        status = ParseBlob(f, blob, *type, parsed);
    if (status == 0)
        status = CheckParts(f, parsed, isPrivate, dwFlags, SupportedLengths(Process().library, provider->dwSlotId));
    if (status == 0)
        TakeParts(key.get(), parsed, isPrivate, blob);
    if (!blob.empty())
        SecureZeroMemory(blob.data(), blob.size());
    if (status == 0 && isPrivate && (dwFlags & NCRYPT_DO_NOT_FINALIZE_FLAG) == 0) {
        f.Line("Finalizing key...");
        // The import's own silence holds for the login of the finalization.
        status = Vexo5KSPFinalizeKey(hProvider, reinterpret_cast<NCRYPT_KEY_HANDLE>(key.get()),
                                     dwFlags & NCRYPT_SILENT_FLAG);
    } else if (status == 0 && !isPrivate) {
        status = CreatePublicOnToken(f, provider, key.get(), *label, dwFlags);
    }
    if (status != 0)
        return f.Exit(status);
    *phKey = reinterpret_cast<NCRYPT_KEY_HANDLE>(key.release());
    LogoutAfterImport(loginUse);
    return f.Exit(0);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPExportKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                             NCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                                             NCryptBufferDesc *pParameterList, PBYTE pbOutput,
                                             DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPExportKey", {{"hProvider      : ", hProvider},
                                       {"hKey           : ", hKey},
                                       {"hExportKey     : ", hExportKey},
                                       {"pszBlobType    : ", pszBlobType},
                                       {"pParameterList : ", pParameterList},
                                       {"pbOutput       : ", pbOutput},
                                       {"cbOutput       : ", cbOutput},
                                       {"pcbResult      : ", pcbResult},
                                       {"dwFlags        : ", dwFlags}});
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.Exit(status);
    if (pcbResult == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pcbResult is NULL", NTE_INVALID_PARAMETER));
    if (dwFlags != 0 && dwFlags != NCRYPT_SILENT_FLAG)
        return f.Exit(f.Fail("NTE_BAD_FLAGS: No flags are defined for this function.", NTE_BAD_FLAGS));
    KspProvider *provider = AsProvider(hProvider);
    ProviderHold hold(provider);
    KspKey *key = AsKey(hKey);
    if (key->fFinished == 0)
        return f.Exit(f.Fail("NTE_BAD_KEY_STATE: Key is not yet finalized", NTE_BAD_KEY_STATE));
    const bool privateType = u16::Equal(pszBlobType, kPrivateBlob) || u16::Equal(pszBlobType, kFullPrivateBlob);
    if (!privateType && !u16::Equal(pszBlobType, kPublicBlob))
        return f.Exit(f.Fail("NTE_NOT_SUPPORTED: pszBlobType is not supported", NTE_NOT_SUPPORTED));
    if (hExportKey != 0)
        return f.Exit(f.Fail("NTE_NOT_SUPPORTED: Encryption of key blobs is not yet supported.", NTE_NOT_SUPPORTED));
    if (privateType)
        return f.Exit(f.Fail("NTE_NOT_SUPPORTED: Exporting of private keys is not allowed", NTE_NOT_SUPPORTED));
    // An export makes no login of its own; once the process is logged in,
    // a key opened before the login is bound again by its name first.
    if (const SECURITY_STATUS bound = BindByName(f, provider, key); bound != 0)
        return f.Exit(bound);
    PublicKeyBlob blob;
    status = ReadPublicHalf(*provider, *key, blob);
    if (status != 0)
        return f.Exit(status);
    const DWORD size = blob.Size();
    if (pbOutput == nullptr) {
        f.Hex("pbOutput is NULL. Querying key blob size... ", size);
        *pcbResult = size;
        return f.Exit(0);
    }
    if (cbOutput < size)
        return f.Exit(f.Fail("NTE_BUFFER_TOO_SMALL: The expected output is larger than the output buffer",
                             NTE_BUFFER_TOO_SMALL));
    std::memset(pbOutput, 0, cbOutput);
    uint32_t written = 0;
    blob.Serialize(pbOutput, &written);
    *pcbResult = written;
    EntryLog().LogBytes("Public Key Blob: ", pbOutput, cbOutput);
    return f.Exit(0);
} catch (...) {
    return StatusOfCurrentException();
}
