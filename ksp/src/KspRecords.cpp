/*
 * Allocates, checks, wipes and frees the heap records behind provider and key handles. A provider
 * record and its name share one block, while its state, key list and other strings are blocks of
 * their own that go first on release. Key records start from fixed RSA defaults and share one
 * algorithm handle, opened on first use. Providers are stamped with a process generation, so
 * moving that counter on makes the existing ones fail validation.
 */
#include "KspRecords.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "BCrypt.h"
#include "DebugClass.h"
#include "MemProtect.h"
#include "u16.h"

namespace ksp {

namespace {
std::atomic<uint32_t> processGeneration{0};
} // namespace

uint32_t ProcessGeneration() { return processGeneration.load(std::memory_order_relaxed); }

void MoveToNextProcessGeneration() { processGeneration.fetch_add(1, std::memory_order_relaxed); }

// The size is tested before the tag and the state pointer, so a record that states too small a
// size is turned away before those are read. It is a minimum because cbLength also counts the
// name.
bool IsValidProvider(NCRYPT_PROV_HANDLE handle) {
    const KspProvider *p = AsProvider(handle);
    return p != nullptr && p->cbLength >= sizeof(KspProvider) && p->dwTag == kProviderTag &&
           p->state != nullptr && p->state->generation == ProcessGeneration();
}

bool IsValidKey(NCRYPT_KEY_HANDLE handle) {
    const KspKey *k = AsKey(handle);
    return k != nullptr && k->cbLength >= sizeof(KspKey) && k->dwTag == kKeyTag;
}

KspProvider *AllocateProvider(const char16_t *name) {
    // Includes the terminator: a 4-character name takes (4 + 1) * 2 = 10 bytes behind the fixed
    // part.
    const std::size_t nameBytes = (u16::Length(name) + 1) * sizeof(char16_t);
    const std::size_t total = sizeof(KspProvider) + nameBytes;
    // Zeroed memory leaves the other strings, the key list and its count empty, which the release
    // functions rely on.
    auto *p = static_cast<KspProvider *>(std::calloc(1, total));
    if (p == nullptr)
        return nullptr;
    p->state = new (std::nothrow) ProviderState;
    if (p->state == nullptr) {
        std::free(p);
        return nullptr;
    }
    p->state->generation = ProcessGeneration();
    p->cbLength = static_cast<uint32_t>(total);
    p->dwTag = kProviderTag;
    p->pszName = reinterpret_cast<char16_t *>(p + 1);
    std::memcpy(p->pszName, name, nameBytes);
    return p;
}

namespace {

// Needs a terminated string from malloc, since the wipe is measured by its length. The pointer is
// nulled, so a second release does nothing.
void FreeWideString(char16_t *&s) {
    if (s != nullptr) {
        SecureZeroMemory(s, u16::Length(s) * sizeof(char16_t));
        std::free(s);
        s = nullptr;
    }
}

void FreeBytes(uint8_t *&p, std::size_t size) {
    if (p != nullptr) {
        SecureZeroMemory(p, size);
        std::free(p);
        p = nullptr;
    }
}

} // namespace

void ReleaseProviderFields(KspProvider *provider) {
    // Entries are elements of one array: their fields are released one by one, the array itself as
    // a whole.
    for (uint32_t i = 0; i < provider->dwObjectCount; ++i)
        ReleaseKeyFields(&provider->pObjectList[i]);
    std::free(provider->pObjectList);
    provider->pObjectList = nullptr;
    provider->dwObjectCount = 0;
    provider->pszName = nullptr; // part of the record's own allocation
    FreeWideString(provider->pszUseContext);
    FreeWideString(provider->pszReaderName);
}

void WipeAndFreeProvider(KspProvider *provider) {
    if (provider == nullptr)
        return;
    ReleaseProviderFields(provider);
    delete provider->state;
    // Covers the name as well. The state has to be deleted earlier, because this clears the
    // pointer to it.
    SecureZeroMemory(provider, provider->cbLength);
    std::free(provider);
}

SECURITY_STATUS NtStatusToSecurityStatus(NTSTATUS status) {
    struct Row {
        NTSTATUS status;
        SECURITY_STATUS result;
    };
    static const Row table[] = {
        {STATUS_SUCCESS, 0},
        {STATUS_INVALID_HANDLE, NTE_INVALID_HANDLE},
        {STATUS_INVALID_PARAMETER, NTE_INVALID_PARAMETER},
        {STATUS_NO_MEMORY, NTE_NO_MEMORY},
        {STATUS_INSUFFICIENT_RESOURCES, NTE_NO_MEMORY},
        {STATUS_BUFFER_TOO_SMALL, NTE_BUFFER_TOO_SMALL},
        {STATUS_NOT_SUPPORTED, NTE_NOT_SUPPORTED},
        {STATUS_INVALID_SIGNATURE, NTE_BAD_SIGNATURE},
    };
    for (const Row &row : table)
        if (row.status == status)
            return row.result;
    // A status without a row still reaches the caller as an error.
    return NTE_INTERNAL_ERROR;
}

namespace {
// The RSA algorithm provider is opened by the first key record and held for
// the life of the process.
std::mutex algorithmLock;
BCRYPT_ALG_HANDLE rsaAlgorithm = nullptr;

NTSTATUS RsaAlgorithm(BCRYPT_ALG_HANDLE &out) {
    std::lock_guard<std::mutex> guard(algorithmLock);
    if (rsaAlgorithm == nullptr) {
        const NTSTATUS status = BCryptOpenAlgorithmProvider(&rsaAlgorithm, u"RSA", nullptr, 0);
        if (status != STATUS_SUCCESS) {
            // Left null so that the next key record tries to open it again.
            rsaAlgorithm = nullptr;
            return status;
        }
    }
    out = rsaAlgorithm;
    return STATUS_SUCCESS;
}
} // namespace

char16_t *CopyWideString(const char16_t *text) {
    const std::size_t bytes = (u16::Length(text) + 1) * sizeof(char16_t);
    auto *copy = static_cast<char16_t *>(std::malloc(bytes));
    if (copy != nullptr)
        std::memcpy(copy, text, bytes);
    return copy;
}

// `*out` is written only on success. Each later failure passes the partly filled record to
// ReleaseKeyObject, which skips the buffers still null.
SECURITY_STATUS CreateKeyObject(const char16_t *name, KspKey **out) {
    auto *key = static_cast<KspKey *>(std::calloc(1, sizeof(KspKey)));
    if (key == nullptr)
        return NTE_NO_MEMORY;
    key->cbLength = sizeof(KspKey);
    key->dwTag = kKeyTag;
    key->dwLegacyKeySpec = 1;
    key->dwKeyLength = 2048;
    key->dwExportPolicy = NCRYPT_ALLOW_PLAINTEXT_EXPORT_FLAG;
    key->dwKeyUsage = NCRYPT_ALLOW_DECRYPT_FLAG | NCRYPT_ALLOW_SIGNING_FLAG;

    if (name != nullptr) {
        const std::size_t chars = u16::Length(name);
        if (chars + 1 > MAX_PATH) {
            InternalLog().WriteLogLine("NTE_INVALID_PARAMETER: Length of key name exceeds MAX_PATH");
            ReleaseKeyObject(key);
            return NTE_INVALID_PARAMETER;
        }
        key->pszKeyName = CopyWideString(name);
        if (key->pszKeyName == nullptr) {
            ReleaseKeyObject(key);
            return NTE_NO_MEMORY;
        }
        // Counts characters with the terminator, not bytes: a 4-character name stores 5.
        key->cbKeyName = static_cast<uint32_t>(chars + 1);
    }

    const NTSTATUS status = RsaAlgorithm(key->hAlgorithm);
    if (status != STATUS_SUCCESS) {
        ReleaseKeyObject(key);
        return NtStatusToSecurityStatus(status);
    }
    *out = key;
    return 0;
}

void ReleaseKeyFields(KspKey *key) {
    // Sizes follow from dwKeyLength: 2048 bits give 256 bytes for the modulus and private exponent
    // and 128 for each prime-sized value. The field must still match the buffers when this runs.
    // hAlgorithm stays open, as other key records share it.
    const std::size_t modulusBytes = key->dwKeyLength / 8;
    const std::size_t primeBytes = key->dwKeyLength / 16;
    FreeWideString(key->pszKeyName);
    FreeWideString(key->pszOpenedName);
    FreeBytes(key->pbImportBlob, key->cbImportBlob);
    FreeBytes(key->pbModulus, modulusBytes);
    FreeBytes(key->pbPrivateExponent, modulusBytes);
    FreeBytes(key->pbPrime1, primeBytes);
    FreeBytes(key->pbPrime2, primeBytes);
    FreeBytes(key->pbExponent1, primeBytes);
    FreeBytes(key->pbExponent2, primeBytes);
    FreeBytes(key->pbCoefficient, primeBytes);
}

void ReleaseKeyObject(KspKey *key) {
    if (key == nullptr)
        return;
    ReleaseKeyFields(key);
    SecureZeroMemory(key, sizeof(KspKey));
    std::free(key);
}

} // namespace ksp
