// GetKeyStorageInterface, the function table, and the entries that need no
// token: FreeBuffer, EnumAlgorithms, IsAlgSupported and the five operations
// the provider does not support.
#include "Exports.h"

#include <cstdlib>
#include <cstring>

#include "KspRecords.h"
#include "ProcessObjects.h"
#include "u16.h"

using namespace ksp;

namespace {

// The one name GetKeyStorageInterface answers to; a mismatch is refused before the PKCS#11
// library's state is looked at.
constexpr const char16_t *kProviderName = u"Tarvello KSP v1.0";

// Filled by position, so the order must stay that of the structure's members. The compiler catches
// a misplaced entry only when the parameter types differ: Encrypt and Decrypt, or FinalizeKey and
// DeleteKey, could change places unnoticed. The table is static and constant, so the pointer
// handed out stays good while the library is loaded.
const NCRYPT_KEY_STORAGE_FUNCTION_TABLE kFunctionTable = {
    {NCRYPT_KEY_STORAGE_INTERFACE_VERSION_MAJOR, NCRYPT_KEY_STORAGE_INTERFACE_VERSION_MINOR},
    Vexo5KSPOpenProvider,
    Vexo5KSPOpenKey,
    Vexo5KSPCreatePersistedKey,
    Vexo5KSPGetProviderProperty,
    Vexo5KSPGetKeyProperty,
    Vexo5KSPSetProviderProperty,
    Vexo5KSPSetKeyProperty,
    Vexo5KSPFinalizeKey,
    Vexo5KSPDeleteKey,
    Vexo5KSPFreeProvider,
    Vexo5KSPFreeKey,
    Vexo5KSPFreeBuffer,
    Vexo5KSPEncrypt,
    Vexo5KSPDecrypt,
    Vexo5KSPIsAlgSupported,
    Vexo5KSPEnumAlgorithms,
    Vexo5KSPEnumKeys,
    Vexo5KSPImportKey,
    Vexo5KSPExportKey,
    Vexo5KSPSignHash,
    Vexo5KSPVerifySignature,
    Vexo5KSPPromptUser,
    Vexo5KSPNotifyChangeKey,
    Vexo5KSPSecretAgreement,
    Vexo5KSPDeriveKey,
    Vexo5KSPFreeSecret,
};

// The process-wide objects come into being when the library is loaded, as
// the platform's loader would build them; a failure there is remembered
// and reported by GetKeyStorageInterface. This runs before the dynamic
// initializers of the library's other files, so the provider's own files
// keep only constant-initialized objects at namespace scope.
__attribute__((constructor)) void BuildProcessObjectsAtLoad() { Process(); }

// Operation classes in the order their lines are written.
struct OperationClass {
    // Tested with a bitwise and, so one request may match several rows and write several lines.
    DWORD bit;
    const char *line;
};
const OperationClass kOperationClasses[] = {
    {NCRYPT_ASYMMETRIC_ENCRYPTION_OPERATION, "dwAlgClass is NCRYPT_ASYMMETRIC_ENCRYPTION_OPERATION"},
    {NCRYPT_SIGNATURE_OPERATION, "dwAlgClass is NCRYPT_SIGNATURE_OPERATION"},
    {NCRYPT_HASH_OPERATION, "dwAlgClass is NCRYPT_HASH_OPERATION"},
    {NCRYPT_SECRET_AGREEMENT_OPERATION, "dwAlgClass is NCRYPT_SECRET_AGREEMENT_OPERATION"},
    {NCRYPT_CIPHER_OPERATION, "dwAlgClass is NCRYPT_CIPHER_OPERATION"},
    {NCRYPT_RNG_OPERATION, "dwAlgClass is NCRYPT_RNG_OPERATION"},
};

// Read by Vexo5KSPIsAlgSupported only. Vexo5KSPEnumAlgorithms builds its answer by itself and
// lists RSA alone, so a name added here is accepted when asked for but does not show up in the
// enumeration.
const char16_t *const kSupportedAlgorithms[] = {u"RSA",    u"RSA_SIGN", u"MD5",   u"SHA1",
                                                u"SHA256", u"SHA384",   u"SHA512"};

} // namespace

// Hands out the function table after three tests in a fixed order: the out pointer, the provider
// name, then whether the PKCS#11 library came up at load. The first that fails decides the status,
// and *ppFunctionTable is written only when all three pass. dwFlags is logged but not tested.
KSP_EXPORT SECURITY_STATUS GetKeyStorageInterface(LPCWSTR pszProviderName,
                                                  NCRYPT_KEY_STORAGE_FUNCTION_TABLE **ppFunctionTable,
                                                  DWORD dwFlags) try {
    EntryFrame f("GetKeyStorageInterface", {{"pszProviderName : ", pszProviderName},
                                            {"ppFunctionTable : ", ppFunctionTable},
                                            {"dwFlags         : ", dwFlags}});
    SECURITY_STATUS status = 0;
    if (ppFunctionTable == nullptr) {
        status = f.Fail("NTE_INTERNAL_ERROR: ppFunctionTable pointer is NULL", NTE_INTERNAL_ERROR);
    } else if (!u16::Equal(pszProviderName, kProviderName)) {
        status = f.Fail("STATUS_INVALID_PARAMETER: Provider name mismatch.", STATUS_INVALID_PARAMETER);
    } else if (!Process().library.Ready()) {
        status = f.Fail("NTE_PROVIDER_DLL_FAIL: The PKCS#11 library could not be initialized.",
                        NTE_PROVIDER_DLL_FAIL);
    } else {
        *ppFunctionTable = const_cast<NCRYPT_KEY_STORAGE_FUNCTION_TABLE *>(&kFunctionTable);
        f.Line("Function table retrieved - Tarvello KSP 1, 0, 2, 1 x86 (Release Build)");
    }
    return f.Exit(status);
} catch (...) {
    return StatusOfCurrentException();
}

// Gives back a block the provider allocated with malloc, such as the list from
// Vexo5KSPEnumAlgorithms. The Refused handler can free the buffer without freeing it twice because
// that exception comes from building the frame, before the body reaches its own free. A failure
// after that free, for instance while the exit line is put together, lands in the last handler,
// which leaves the buffer alone.
KSP_EXPORT SECURITY_STATUS Vexo5KSPFreeBuffer(PVOID pvInput) try {
    EntryFrame f("Vexo5KSPFreeBuffer", {{"pvInput: ", pvInput}});
    Cache().Invalidate();
    // A NULL buffer is accepted, since free does nothing with it, and the entry still answers 0.
    std::free(pvInput);
    return f.Exit(0);
} catch (const EntryGate::Refused &) {
    // Once the process is ending the buffer is still the caller's to give
    // back, and freeing it touches nothing of the provider's: it is freed,
    // and the answer says so (a caller that took an error for "not freed"
    // could free it twice).
    std::free(pvInput);
    return 0;
} catch (...) {
    return StatusOfCurrentException();
}

// Answers with a list of one algorithm, RSA, whichever of the accepted classes was asked for. Both
// out parameters are written together at the very end, so a refused call leaves the caller's
// variables as they were.
KSP_EXPORT SECURITY_STATUS Vexo5KSPEnumAlgorithms(NCRYPT_PROV_HANDLE hProvider, DWORD dwAlgOperations,
                                                  DWORD *pdwAlgCount, NCryptAlgorithmName **ppAlgList,
                                                  DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPEnumAlgorithms", {{"dwAlgClass  : ", dwAlgOperations},
                                            {"pdwAlgCount : ", pdwAlgCount},
                                            {"ppAlgList   : ", ppAlgList},
                                            {"dwFlags     : ", dwFlags}});
    // Comes before the tests, so even a call that is then refused invalidates the provider cache.
    Cache().Invalidate();
    f.Line("Validating Provider Handle...");
    if (!IsValidProvider(hProvider))
        return f.Exit(f.Fail("NTE_INVALID_HANDLE: pProvider is NULL.", NTE_INVALID_HANDLE));
    if (pdwAlgCount == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pdwAlgCount is NULL.", NTE_INVALID_PARAMETER));
    if (ppAlgList == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: ppAlgList is NULL.", NTE_INVALID_PARAMETER));
    // Compared as whole values, not as a mask: the silent flag joined with another bit is refused
    // too.
    if (dwFlags != 0 && dwFlags != NCRYPT_SILENT_FLAG)
        return f.Exit(f.Fail("NTE_BAD_FLAGS: Only NCRYPT_SILENT_FLAG or 0 is an acceptable value.",
                             NTE_BAD_FLAGS));

    // Zero sets no bit, so the loop below would write nothing for it; it stands for no filter and
    // also passes the class test further down.
    if (dwAlgOperations == 0)
        f.Line("dwAlgClass is 0");
    for (const OperationClass &c : kOperationClasses)
        if ((dwAlgOperations & c.bit) != 0)
            f.Line(c.line);

    // The random number class is left out on purpose of the test: asked for alone it gets its log
    // line and is then refused, while together with the signature class, say, it passes, because
    // one common bit is enough.
    const DWORD rsaClasses = NCRYPT_CIPHER_OPERATION | NCRYPT_HASH_OPERATION |
                             NCRYPT_ASYMMETRIC_ENCRYPTION_OPERATION |
                             NCRYPT_SECRET_AGREEMENT_OPERATION | NCRYPT_SIGNATURE_OPERATION;
    if (dwAlgOperations != 0 && (dwAlgOperations & rsaClasses) == 0)
        return f.Exit(f.Fail("NTE_NOT_SUPPORTED: Vexo5 KSP currently supports RSA only.", NTE_NOT_SUPPORTED));

    // One block: the structure followed by its name, freed with one FreeBuffer.
    static const char16_t kRsa[] = u"RSA";
    // Has to be malloc, because Vexo5KSPFreeBuffer releases the block with free. sizeof kRsa
    // counts the terminator: four characters of two bytes, so 8 bytes are added to the structure.
    auto *block = static_cast<NCryptAlgorithmName *>(std::malloc(sizeof(NCryptAlgorithmName) + sizeof kRsa));
    if (block == nullptr)
        return f.Exit(f.Fail("NTE_NO_MEMORY: Unable to allocate enough memory for pbOutput.", NTE_NO_MEMORY));
    // block + 1 is the first byte after the structure, where the name goes. The pointer leads into
    // the same block, so it must not be freed by itself.
    block->pszName = reinterpret_cast<LPWSTR>(block + 1);
    std::memcpy(block->pszName, kRsa, sizeof kRsa);
    // dwClass takes one interface number, while dwAlgOperations takes a set of operation bits; the
    // two kinds of constant are not interchangeable.
    block->dwClass = NCRYPT_ASYMMETRIC_ENCRYPTION_INTERFACE;
    block->dwAlgOperations = NCRYPT_ASYMMETRIC_ENCRYPTION_OPERATION | NCRYPT_SIGNATURE_OPERATION;
    block->dwFlags = 0;
    *pdwAlgCount = 1;
    *ppAlgList = block;
    return f.Exit(0);
} catch (...) {
    return StatusOfCurrentException();
}

// Answers by status alone: 0 for a name in kSupportedAlgorithms, NTE_NOT_SUPPORTED for another.
// The provider handle, the name pointer and the flags are tested first, in that order.
KSP_EXPORT SECURITY_STATUS Vexo5KSPIsAlgSupported(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszAlgId,
                                                  DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPIsAlgSupported", {{"hProvider : ", hProvider},
                                            {"pszAlgId  : ", pszAlgId},
                                            {"dwFlags   : ", dwFlags}});
    Cache().Invalidate();
    if (!IsValidProvider(hProvider))
        return f.Exit(f.Fail("NTE_INVALID_HANDLE: pProvider is NULL", NTE_INVALID_HANDLE));
    if (pszAlgId == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pszAlgId cannot be NULL", NTE_INVALID_PARAMETER));
    if (dwFlags != 0 && dwFlags != NCRYPT_SILENT_FLAG)
        return f.Exit(f.Fail("NTE_BAD_FLAGS: Only NCRYPT_SILENT_FLAG is an acceptable flag", NTE_BAD_FLAGS));
    for (const char16_t *name : kSupportedAlgorithms)
        if (u16::Equal(pszAlgId, name))
            return f.Exit(0);
    // WideLogText gives an empty text for a name it cannot convert, so the message may show a gap
    // where the name belongs; the status is the same.
    f.Line(("NTE_NOT_SUPPORTED: " + WideLogText(pszAlgId) + " is not a supported algorithm").c_str());
    return f.Exit(NTE_NOT_SUPPORTED);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPPromptUser(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, DWORD) try {
    // Keeps the provider cache: an open that follows still counts as direct.
    EntryFrame f("Vexo5KSPPromptUser", false);
    // The bare name takes the place of both the entry and the exit line. That is why the frame is
    // built with false and ended with Close, and why the status does not appear in the log.
    f.Line("Vexo5KSPPromptUser");
    f.Line("NTE_NOT_SUPPORTED: PromptUser is not supported");
    f.Line("Vexo5KSPPromptUser");
    return f.Close(NTE_NOT_SUPPORTED);
} catch (...) {
    return StatusOfCurrentException();
}

// The parameters are unnamed because nothing reads them: the handle is not tested, and the
// caller's event handle is left as it was.
KSP_EXPORT SECURITY_STATUS Vexo5KSPNotifyChangeKey(NCRYPT_PROV_HANDLE, HANDLE *, DWORD) try {
    EntryFrame f("Vexo5KSPNotifyChangeKey");
    Cache().Invalidate();
    f.Line("NTE_NOT_SUPPORTED: NotifyChangeKey is not supported");
    return f.Exit(NTE_NOT_SUPPORTED);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPSecretAgreement(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE,
                                                   NCRYPT_KEY_HANDLE, NCRYPT_SECRET_HANDLE *, DWORD) try {
    EntryFrame f("Vexo5KSPSecretAgreement");
    Cache().Invalidate();
    f.Line("NTE_NOT_SUPPORTED: SecretAgreement is not supported");
    // This exit line carries no value, so it is written by hand and followed by Close; Exit would
    // add the status and a colon.
    f.Line("Vexo5KSPSecretAgreement - Exit");
    return f.Close(NTE_NOT_SUPPORTED);
} catch (...) {
    return StatusOfCurrentException();
}

// Refuses before looking at the secret, the output buffer or the result length, and writes to none
// of them.
KSP_EXPORT SECURITY_STATUS Vexo5KSPDeriveKey(NCRYPT_PROV_HANDLE, NCRYPT_SECRET_HANDLE, LPCWSTR,
                                             NCryptBufferDesc *, PBYTE, DWORD, DWORD *, ULONG) try {
    EntryFrame f("Vexo5KSPDeriveKey");
    Cache().Invalidate();
    f.Line("NTE_NOT_SUPPORTED: This version of Vexo5 KSP does not support key derivation.");
    return f.Exit(NTE_NOT_SUPPORTED);
} catch (...) {
    return StatusOfCurrentException();
}

// Vexo5KSPSecretAgreement hands out no secret handle, so there is nothing to release here and the
// handle passed in is not looked at.
KSP_EXPORT SECURITY_STATUS Vexo5KSPFreeSecret(NCRYPT_PROV_HANDLE, NCRYPT_SECRET_HANDLE) try {
    // Keeps the provider cache.
    EntryFrame f("Vexo5KSPFreeSecret");
    f.Line("NTE_NOT_SUPPORTED: FreeSecret is not supported.");
    return f.Exit(NTE_NOT_SUPPORTED);
} catch (...) {
    return StatusOfCurrentException();
}
