// The key entries of a key's life: open, enumerate, create, finalize
// (generation on the token, or the objects of an imported key), delete and
// free. A name belongs to one key: a key of that name made in any process
// is found by its label, before a login by its public half alone, and is
// replaced only when the caller asks for it. A key that replaces another is
// made first; the old objects go only once the new ones exist.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "EntryChecks.h"
#include "Exports.h"
#include "KeyBinding.h"
#include "KeyList.h"
#include "KspRecords.h"
#include "Login.h"
#include "MemProtect.h"
#include "ProcessObjects.h"
#include "RegistryAccess.h"
#include "TokenObjects.h"
#include "TokenSession.h"
#include "TokenText.h"
#include "u16.h"

using namespace ksp;

namespace {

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

// NTE_EXISTS when a key object labelled with the key's name is on the token,
// NTE_NOT_FOUND when none is. One object is enough: before a login the
// private half of a pair is hidden, and a name that any object carries is
// taken. The record gets the halves of the one key the name stands for
// (RSAPair::FindByLabel), which are all that a replacement destroys: an
// object that another client wrote under the name, with or without the
// pair's identifier, is no half of it. The check before a login cannot see
// private halves: the finalization repeats it after its login, and what
// that finds is what the replacement destroys.
SECURITY_STATUS CheckKeyExists(KspKey *key, KspProvider *provider) {
    RSAPair pair;
    pair.SetSession(provider->hSession);
    pair.SetLibrary(&Process().library);
    SECURITY_STATUS status = pair.FindByLabel(key->pszKeyName);
    key->hPrivateKey = pair.privateKeyHandle;
    key->hPublicKey = pair.publicKeyHandle;
    if (status == NTE_NOT_FOUND && pair.labelTaken)
        status = NTE_EXISTS;
    return status;
}

// The legacy key spec as the record keeps it.
DWORD LegacyAlgorithm(DWORD legacyKeySpec) {
    return legacyKeySpec == AT_KEYEXCHANGE ? CALG_RSA_KEYX : legacyKeySpec == AT_SIGNATURE ? CALG_RSA_SIGN : 0;
}

CK_RV Destroy(KspProvider *provider, CK_OBJECT_HANDLE object) {
    return P11().C_DestroyObject(provider->hSession, object);
}

// The new objects exist: the key takes them, and the key they replace (if
// any) is destroyed. When its private object cannot be destroyed, the new
// objects go instead and the old key stays whole. Once the old private
// object is gone the new key stays: an old public object that cannot be
// destroyed now is destroyed by a later call.
SECURITY_STATUS TakeNewObjects(EntryFrame &f, KspProvider *provider, KspKey *key, CK_OBJECT_HANDLE newPrivate,
                               CK_OBJECT_HANDLE newPublic) {
    f.Line("Checking if overwrite flag is set");
    if (key->fOverwrite != 0) {
        f.Line("Overwrite flag is set.");
        if (key->hPrivateKey != 0 && Destroy(provider, key->hPrivateKey) != CKR_OK) {
            Destroy(provider, newPrivate);
            Destroy(provider, newPublic);
            return f.Fail("NTE_INTERNAL_ERROR: Private key deletion failed. Check PKCS logs for more information.",
                          NTE_INTERNAL_ERROR);
        }
        if (key->hPublicKey != 0 && Destroy(provider, key->hPublicKey) != CKR_OK) {
            f.Line("Public key deletion failed. The replaced key's public key object is destroyed later.");
            LeaveOrphan(provider, key->hPublicKey);
        }
        // The replaced key leaves this handle's list (its public half too,
        // which a later call destroys when it could not be destroyed now).
        ForgetKeyObject(provider, key->hPrivateKey);
        ForgetKeyObject(provider, key->hPublicKey);
        key->fOverwrite = 0;
    }
    key->hPrivateKey = newPrivate;
    key->hPublicKey = newPublic;
    key->fFinished = 1;
    return 0;
}

SECURITY_STATUS GenerateOnToken(EntryFrame &f, KspProvider *provider, KspKey *key, const TokenLabel &label) {
    RSAPair pair;
    PrepareGeneration(pair, key->dwKeyLength, key->pszKeyName != nullptr);
    pair.SetSession(provider->hSession);
    pair.SetLibrary(&Process().library);
    f.Line("Generating key pair");
    const SECURITY_STATUS generated = pair.GenerateKeyPair(label.text.data());
    if (generated != 0) {
        f.Hex("NTE_INTERNAL_ERROR: GenerateKeyPair failed - ", static_cast<uint32_t>(generated));
        return NTE_INTERNAL_ERROR;
    }
    f.Hex("Bit length: ", key->dwKeyLength);
    return TakeNewObjects(f, provider, key, pair.privateKeyHandle, pair.publicKeyHandle);
}

SECURITY_STATUS CreateImportedOnToken(EntryFrame &f, KspProvider *provider, KspKey *key, const TokenLabel &label) {
    f.Line("Key is imported");
    CryptokiLibrary *library = &Process().library;
    PublicKey publicKey;
    PrivateKey privateKey;
    uint8_t id[kImportedKeyIdBytes] = {};
    if (P11().C_GenerateRandom(provider->hSession, id, sizeof id) != CKR_OK)
        return f.Fail("NTE_INTERNAL_ERROR: Random number generation failed", NTE_INTERNAL_ERROR);
    // The parts were stored with the sizes the bit length gives.
    const uint32_t modulusBytes = key->dwKeyLength / 8, primeBytes = key->dwKeyLength / 16;
    f.Line("Initializing public key attributes");
    publicKey.SetSession(provider->hSession);
    publicKey.SetLibrary(library);
    publicKey.SetModulus(key->pbModulus, modulusBytes);
    publicKey.SetPublicExponent(key->publicExponent);
    publicKey.SetId(id);
    f.Line("Initializing private key attributes");
    privateKey.SetSession(provider->hSession);
    privateKey.SetLibrary(library);
    privateKey.SetModulus(key->pbModulus, modulusBytes);
    privateKey.SetPublicExponent(key->publicExponent);
    privateKey.SetPrivateExponent(key->pbPrivateExponent, modulusBytes);
    privateKey.SetPrimes(key->pbPrime1, primeBytes, key->pbPrime2, primeBytes);
    privateKey.SetExponents(key->pbExponent1, primeBytes, key->pbExponent2, primeBytes);
    privateKey.SetCoefficient(key->pbCoefficient, primeBytes);
    std::copy_n(id, sizeof id, privateKey.id);
    SecureZeroMemory(id, sizeof id);

    uint32_t keyUse = 0;
    if (key->dwLegacyKeySpec == 0)
        keyUse = 2;
    else if (key->dwLegacyKeySpec == CALG_RSA_SIGN)
        keyUse = 1;
    else if (key->dwLegacyKeySpec != CALG_RSA_KEYX)
        return f.Fail("NTE_BAD_KEYSET: key AlgID is invalid", NTE_BAD_KEYSET);
    f.Line("Creating public key");
    if (const CK_RV rv = publicKey.CreateOnToken(keyUse, label.text.data(), label.length); rv != CKR_OK) {
        f.Hex("Public key creation failed: ", rv);
        return NTE_INTERNAL_ERROR;
    }
    f.Line("Creating private key");
    if (const CK_RV rv = privateKey.CreateOnToken(keyUse, label.text.data(), label.length); rv != CKR_OK) {
        f.Hex("Private key creation failed: ", rv);
        // No half key stays behind on the token.
        publicKey.DestroyObject();
        return NTE_INTERNAL_ERROR;
    }
    return TakeNewObjects(f, provider, key, privateKey.GetObjectHandle(), publicKey.GetObjectHandle());
}

} // namespace

KSP_EXPORT SECURITY_STATUS Vexo5KSPOpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE *phKey,
                                           LPCWSTR pszKeyName, DWORD dwLegacyKeySpec, DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPOpenKey", {{"hProvider       : ", hProvider},
                                     {"phKey           : ", phKey},
                                     {"pszKeyName      : ", pszKeyName},
                                     {"dwLegacyKeySpec : ", dwLegacyKeySpec},
                                     {"dwFlags         : ", dwFlags}});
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
    // A request that is not text (a lone surrogate) is no key's name, nor
    // does it go on from one: no entry is compared with it.
    if (!u16::IsWellFormed(pszKeyName))
        return f.ExitWithoutColon(f.Fail("NTE_BAD_KEYSET: The key name is not text", NTE_BAD_KEYSET));
    KspProvider *provider = AsProvider(hProvider);
    ProviderHold hold(provider);
    const std::u16string keyName = NameToLookUp(f, provider, pszKeyName);
    f.Line("Initializing key object");
    auto *key = static_cast<KspKey *>(std::calloc(1, sizeof(KspKey)));
    if (key == nullptr)
        return f.ExitWithoutColon(f.Fail("Not enough memory to initialize key object", NTE_NO_MEMORY));
    f.Line("Find key with specified key name");
    SECURITY_STATUS status = OpenByName(f, provider, keyName, key);
    // Before a login the token hides private key objects, and what the name
    // opened are public key objects that any client may have written: the
    // key is bound again by its name after the login (KeyBinding.h).
    if (status == 0 && !UserLoggedIn(provider)) {
        f.Line("The key is bound again by its name after the login");
        key->dwBinding = kBindAfterLogin;
        key->pszOpenedName = CopyWideString(keyName.c_str());
        if (key->pszOpenedName == nullptr)
            status = f.Fail("Not enough memory to initialize key object", NTE_NO_MEMORY);
    }
    if (status == 0 && (dwLegacyKeySpec & AT_KEYEXCHANGE) != 0 && key->hPublicKey == 0)
        status = f.Fail("NTE_BAD_KEYSET: AT_KEYEXCHANGE key not found", NTE_BAD_KEYSET);
    if (status == 0 && (dwLegacyKeySpec & AT_SIGNATURE) != 0 && key->hPrivateKey == 0 &&
        key->dwBinding != kBindAfterLogin)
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
    EntryFrame f("Vexo5KSPCreatePersistedKey", {{"hProvider       : ", hProvider},
                                                {"phKey           : ", phKey},
                                                {"pszAlgId        : ", pszAlgId},
                                                {"pszKeyName      : ", pszKeyName},
                                                {"dwLegacyKeySpec : ", dwLegacyKeySpec},
                                                {"dwFlags         : ", dwFlags}});
    Cache().Invalidate();
    auto finish = [&](SECURITY_STATUS status) {
        if (phKey != nullptr)
            f.Hex("Key handle: ", *phKey);
        return f.Exit(status);
    };
    if (!IsValidProvider(hProvider))
        return finish(f.Fail("NTE_INVALID_HANDLE: pProvider is NULL", NTE_INVALID_HANDLE));
    if (phKey == nullptr)
        return finish(f.Fail("NTE_INVALID_PARAMETER: phKey is NULL", NTE_INVALID_PARAMETER));
    if (pszAlgId == nullptr)
        return finish(f.Fail("NTE_INVALID_PARAMETER: pszAlgID is NULL", NTE_INVALID_PARAMETER));
    if (HasFlagsOutside(dwFlags, NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG | NCRYPT_OVERWRITE_KEY_FLAG))
        return finish(f.Fail("NTE_BAD_FLAGS: Only NCRYPT_MACHINE_KEY_FLAG and NCRYPT_OVERWIRTE_KEY_FLAG is acceptable.",
                             NTE_BAD_FLAGS));
    if (!u16::Equal(pszAlgId, u"RSA"))
        return finish(f.Fail("NTE_NOT_SUPPORTED: This KSP only supports NCRYPT_RSA_ALGORITHM", NTE_NOT_SUPPORTED));
    if (dwLegacyKeySpec > AT_SIGNATURE)
        return finish(f.Fail("NTE_INVALID_PARAMETER: Invalid dwLegacyKeySpec value", NTE_INVALID_PARAMETER));
    SECURITY_STATUS refused = 0;
    if (!LabelForNewKey(f, pszKeyName, refused))
        return finish(refused);
    KspProvider *provider = AsProvider(hProvider);
    ProviderHold hold(provider);
    KspKey *key = nullptr;
    if (const SECURITY_STATUS made = CreateKeyObject(pszKeyName, &key); made != 0)
        return finish(f.Fail("Failed to create new key object", made));
    auto refuse = [&](SECURITY_STATUS status) {
        ReleaseKeyObject(key);
        return finish(status);
    };
    if (pszKeyName != nullptr) {
        f.Line("Validating key file existence");
        const SECURITY_STATUS exists = CheckKeyExists(key, provider);
        if (exists == NTE_EXISTS && (dwFlags & NCRYPT_OVERWRITE_KEY_FLAG) != 0) {
            f.Line("NTE_EXISTS: A key with same name exists and will be overwritten");
            key->fOverwrite = 1;
        } else if (exists == NTE_EXISTS) {
            return refuse(f.Fail("NTE_EXISTS: A key with the same name already exists", NTE_EXISTS));
        } else if (exists != NTE_NOT_FOUND) {
            return refuse(f.Fail("Failed to validate key file existence", exists));
        } else {
            key->hPrivateKey = key->hPublicKey = 0;
        }
    }
    DWORD length = 0, size = sizeof length;
    if (ReadRegistryValue(kProviderKey, u"Default Key Length", kRegDword, &length, &size) != ERROR_SUCCESS ||
        size != sizeof length)
        return refuse(f.Fail("NTE_INTERNAL_ERROR: Failed to get registry key", NTE_INTERNAL_ERROR));
    key->dwKeyLength = length;
    key->dwLegacyKeySpec = LegacyAlgorithm(dwLegacyKeySpec);
    *phKey = reinterpret_cast<NCRYPT_KEY_HANDLE>(key);
    return finish(0);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPEnumKeys(NCRYPT_PROV_HANDLE hProvider, LPCWSTR,
                                            NCryptKeyName **ppKeyName, PVOID *ppEnumState,
                                            DWORD dwFlags) try {
    // The scope is not looked at and always logged as NULL.
    EntryFrame f("Vexo5KSPEnumKeys", {{"hProvider   : ", hProvider},
                                      {"pszScope    : ", static_cast<const char16_t *>(nullptr)},
                                      {"ppKeyName   : ", ppKeyName},
                                      {"ppEnumState : ", ppEnumState},
                                      {"dwFlags     : ", dwFlags}});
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
    ProviderHold hold(provider);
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
    EntryFrame f("Vexo5KSPFinalizeKey", {{"hProvider : ", hProvider}, {"hKey      : ", hKey}, {"dwFlags   : ", dwFlags}});
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.Exit(status);
    if (HasFlagsOutside(dwFlags, NCRYPT_NO_KEY_VALIDATION | NCRYPT_SILENT_FLAG | NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG))
        return f.Exit(f.Fail("NTE_BAD_FLAGS: Only NCRYPT_NO_KEY_VALIDATION, NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG, "
                             "and NCRYPT_SILENT_FLAG are acceptable flags.",
                             NTE_BAD_FLAGS));
    KspProvider *provider = AsProvider(hProvider);
    ProviderHold hold(provider);
    LoginUse loginUse(provider);
    KspKey *key = AsKey(hKey);
    f.Line("Checking if key is not yet finalized");
    if (key->fFinished != 0)
        return f.Exit(NTE_BAD_KEY_STATE);
    // The name may have been set since the key was prepared.
    const std::optional<TokenLabel> label = LabelForNewKey(f, key->pszKeyName, status);
    if (!label)
        return f.Exit(status);
    if (const SECURITY_STATUS login = Login(provider, dwFlags); login != 0)
        return f.Exit(f.Fail("Failed to login. Operation aborted", login));
    const bool imported = key->pbImportBlob != nullptr;
    if (key->pszKeyName != nullptr && !imported) {
        // Once more now that the user is logged in: a pair made elsewhere
        // shows its private half only now, and another process may have
        // made a key of this name since the key was prepared. What this
        // finds is what a replacement destroys: the halves of one key.
        f.Line("Validating key file existence");
        const SECURITY_STATUS exists = CheckKeyExists(key, provider);
        if (exists == NTE_EXISTS && key->fOverwrite == 0) {
            key->hPrivateKey = key->hPublicKey = 0;
            return f.Exit(f.Fail("NTE_EXISTS: A key with the same name already exists", NTE_EXISTS));
        }
        if (exists != NTE_EXISTS && exists != NTE_NOT_FOUND)
            return f.Exit(f.Fail("Failed to validate key file existence", exists));
    }
    status = imported ? CreateImportedOnToken(f, provider, key, *label) : GenerateOnToken(f, provider, key, *label);
    // A key with a name is on the token for good: this handle lists it now.
    if (status == 0 && key->pszKeyName != nullptr)
        ListKeyMade(provider, key->hPublicKey, key->hPrivateKey);
    return f.Exit(status);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPDeleteKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                             DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPDeleteKey", {{"hProvider : ", hProvider}, {"hKey      : ", hKey}, {"dwFlags   : ", dwFlags}});
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.Exit(status);
    if (HasFlagsOutside(dwFlags, NCRYPT_SILENT_FLAG))
        return f.Exit(f.Fail("NTE_BAD_FLAGS: Only NCRYPT_SILENT_FLAG is acceptable", NTE_BAD_FLAGS));
    KspProvider *provider = AsProvider(hProvider);
    ProviderHold hold(provider);
    LoginUse loginUse(provider);
    KspKey *key = AsKey(hKey);
    // Only a logged-in user may destroy a private key object, and a key
    // opened before the login destroys only the objects of the key its name
    // opens once logged in.
    if (key->hPrivateKey != 0 || key->dwBinding == kBindAfterLogin) {
        if (const SECURITY_STATUS login = Login(provider, dwFlags); login != 0)
            return f.Exit(f.Fail("Failed to login. Operation aborted.", login));
    }
    if (const SECURITY_STATUS bound = BindByName(f, provider, key); bound != 0)
        return f.Exit(bound);
    for (CK_OBJECT_HANDLE *object : {&key->hPrivateKey, &key->hPublicKey}) {
        if (*object == 0)
            continue;
        if (Destroy(provider, *object) != CKR_OK)
            return f.Exit(f.Fail("NTE_INTERNAL_ERROR: DestroyObject failed. Check PKCS logs for detailed information",
                                 NTE_INTERNAL_ERROR));
        ForgetKeyObject(provider, *object); // this handle never opens it again
        *object = 0; // a second attempt does not name a destroyed object
    }
    ReleaseKeyObject(key);
    return f.Exit(0);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPFreeKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey) try {
    EntryFrame f("Vexo5KSPFreeKey", {{"hProvider : ", hProvider}, {"hKey      : ", hKey}});
    Cache().Invalidate();
    SECURITY_STATUS status = 0;
    if (!HandlesValid(f, hProvider, hKey, status))
        return f.Exit(status);
    ProviderHold hold(AsProvider(hProvider)); // not while another call of this provider uses the key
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
