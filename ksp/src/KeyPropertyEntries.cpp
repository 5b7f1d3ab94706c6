// Reading and setting a key's properties. The readable ones stand in one
// table with their sizes (the lengths a key may have are the token's); the
// settable ones shape a prepared key, attach the PIN dialog's parent window
// to the provider, or store the key's certificate on the token.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "EntryChecks.h"
#include "MemProtect.h"
#include "Exports.h"
#include "KeyBinding.h"
#include "KeyLengths.h"
#include "ProcessObjects.h"
#include "TokenObjects.h"
#include "TokenSession.h"
#include "u16.h"

using namespace ksp;

namespace {

constexpr uint32_t kMaxNameBytes = 128; // 64 characters

// One readable property: its name, the line written before its value, and
// its value as bytes (empty when the key has none).
struct ReadableProperty {
    // Compared with the name the caller asks for; the first match in the table wins.
    const char16_t *name;
    const char *line;
    // Gets the provider as well as the key because the supported lengths depend on the provider's
    // slot. An empty result makes Vexo5KSPGetKeyProperty answer NTE_NOT_SUPPORTED.
    std::vector<uint8_t> (*value)(const KspProvider &, const KspKey &);
};

std::vector<uint8_t> Bytes(const void *p, std::size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
}
std::vector<uint8_t> Dword(DWORD v) { return Bytes(&v, sizeof v); }
// Three characters and the terminating zero, two bytes each, make 8 bytes.
std::vector<uint8_t> Rsa(const KspProvider &, const KspKey &) { return Bytes(u"RSA", 8); }
std::vector<uint8_t> Name(const KspProvider &, const KspKey &key) {
    if (key.pszKeyName == nullptr)
        return {};
    // The size includes the terminating zero: a name of 5 characters gives 12 bytes.
    return Bytes(key.pszKeyName, (u16::Length(key.pszKeyName) + 1) * sizeof(char16_t));
}

// Adding a row is enough to make a property readable. The block length rounds up to whole bytes,
// so 2048 bits give 256 and 1023 bits give 128.
const ReadableProperty kReadable[] = {
    {NCRYPT_ALGORITHM_PROPERTY, "dwProperty = Vexo5KSP_ALGORITHM_PROPERTY", Rsa},
    {NCRYPT_BLOCK_LENGTH_PROPERTY, "dwProperty = Vexo5KSP_BLOCK_LENGTH_PROPERTY",
     [](const KspProvider &, const KspKey &k) { return Dword((k.dwKeyLength + 7) / 8); }},
    {NCRYPT_EXPORT_POLICY_PROPERTY, "dwProperty = Vexo5KSP_EXPORT_POLICY_PROPERTY",
     [](const KspProvider &, const KspKey &k) { return Dword(k.dwExportPolicy); }},
    {NCRYPT_KEY_USAGE_PROPERTY, "dwProperty = Vexo5KSP_KEY_USAGE_PROPERTY",
     [](const KspProvider &, const KspKey &k) { return Dword(k.dwKeyUsage); }},
    // A user key, not a machine key.
    {NCRYPT_KEY_TYPE_PROPERTY, "dwProperty = Vexo5KSP_KEY_TYPE_PROPERTY",
     [](const KspProvider &, const KspKey &) { return Dword(0); }},
    {NCRYPT_LENGTH_PROPERTY, "dwProperty = Vexo5KSP_LENGTH_PROPERTY",
     [](const KspProvider &, const KspKey &k) { return Dword(k.dwKeyLength); }},
    {NCRYPT_LENGTHS_PROPERTY, "dwProperty = Vexo5KSP_LENGTHS_PROPERTY",
     [](const KspProvider &provider, const KspKey &) {
         // Asks about the token in the provider's slot and not about this key. The structure is
         // copied into the vector before the local goes out of scope.
         const NCRYPT_SUPPORTED_LENGTHS lengths = SupportedLengths(Process().library, provider.dwSlotId);
         return Bytes(&lengths, sizeof lengths);
     }},
    {NCRYPT_NAME_PROPERTY, "dwProperty = Vexo5KSP_NAME_PROPERTY", Name},
    {NCRYPT_UNIQUE_NAME_PROPERTY, "dwProperty = Vexo5KSP_UNIQUE_NAME_PROPERTY", Name},
    {NCRYPT_ALGORITHM_GROUP_PROPERTY, "dwProperty = Vexo5KSP_ALGORITHM_GROUP_PROPERTY", Rsa},
};

// The pointer leads into the constant table, so it stays valid and must not be freed. Null means
// the property is not readable.
const ReadableProperty *FindReadable(const char16_t *name) {
    for (const ReadableProperty &p : kReadable)
        if (u16::Equal(p.name, name))
            return &p;
    return nullptr;
}

// "Key Usage" and "Length": a DWORD, only before finalization.
bool PrepareDword(EntryFrame &f, const KspKey &key, DWORD cbInput, SECURITY_STATUS &status) {
    // The size is tested before the key's state, so a wrong size answers NTE_BAD_DATA even for a
    // finalized key. On success, status is left as the caller set it.
    if (cbInput != sizeof(DWORD)) {
        status = f.Fail("cbInput != sizeof(DWORD)", NTE_BAD_DATA);
        return false;
    }
    if (key.fFinished != 0) {
        status = f.Fail("pKey->fFinished == TRUE", NTE_BAD_KEY_STATE);
        return false;
    }
    return true;
}

// Builds the new name completely before touching the old one, so a refused input or a failed
// allocation leaves the key with the name it had.
SECURITY_STATUS SetName(EntryFrame &f, KspKey *key, const uint8_t *input, DWORD cbInput) {
    f.Line("dwProperty = NCRYPT_NAME_PROPERTY");
    // The limit itself is refused: the longest input is 126 bytes, or 63 characters, including a
    // terminating zero if the caller sends one.
    if (cbInput >= kMaxNameBytes)
        return f.Fail("cbInput >= (Vexo5KSP_MAX_NAME_LEN*sizeof(WCHAR))", NTE_BAD_DATA);
    if (cbInput % 2 != 0)
        return f.Fail("(cbInput % 2)", NTE_BAD_DATA);
    const std::size_t chars = cbInput / 2;
    // The extra zeroed character terminates the name even when the input carries no terminator. An
    // empty input gives an empty name, not a null one.
    auto *name = static_cast<char16_t *>(std::calloc(chars + 1, sizeof(char16_t)));
    if (name == nullptr)
        return NTE_NO_MEMORY;
    std::memcpy(name, input, cbInput); // a zero character inside ends the name
    if (key->pszKeyName != nullptr) {
        // The old name is wiped before its memory is released, and its length has to be taken
        // while the text is still there.
        SecureZeroMemory(key->pszKeyName, u16::Length(key->pszKeyName) * sizeof(char16_t));
        std::free(key->pszKeyName);
    }
    // The key now owns the buffer. It comes from calloc, so whoever replaces it must release it
    // with free, as above.
    key->pszKeyName = name;
    // Holds characters, not bytes, and stops at the first zero: the 8 bytes of a, b, zero, c give
    // 2.
    key->cbKeyName = static_cast<uint32_t>(u16::Length(name));
    key->fNameSet = 1;
    f.Text("pKey->pszKeyName = ", name);
    f.Hex("pKey->cbKeyName = ", key->cbKeyName);
    return 0;
}

// Stores a certificate for a finalized key that has none yet. The key is bound first, then its
// handles are passed to the Certificate object, which searches for an existing certificate and
// only then writes.
SECURITY_STATUS SetCertificate(EntryFrame &f, KspProvider *provider, KspKey &key, const uint8_t *input,
                               DWORD cbInput) {
    f.Line("dwProperty = NCRYPT_CERTIFICATE_PROPERTY");
    if (key.fFinished == 0)
        return f.Fail("Key referenced by hKey is not yet finalized.", NTE_BAD_KEY_STATE);
    // Must come before the handles are looked at, since binding can change which key the record
    // stands for.
    if (const SECURITY_STATUS bound = BindByName(f, provider, &key); bound != 0)
        return bound;
    // One half is enough. Each setter below is called only for a handle that is not 0.
    if (key.hPublicKey == 0 && key.hPrivateKey == 0)
        return f.Fail("Key referenced by hKey does not contain any key handle", NTE_BAD_KEY_STATE);
    Certificate certificate;
    f.Line("Setting crypto interface pointer");
    certificate.SetLibrary(&Process().library);
    f.Line("Setting session handle");
    certificate.SetSession(provider->hSession);
    if (key.hPublicKey != 0) {
        f.Line("Setting public key handle");
        certificate.SetPublicKeyHandle(key.hPublicKey);
    }
    if (key.hPrivateKey != 0) {
        f.Line("Setting private key handle");
        certificate.SetPrivateKeyHandle(key.hPrivateKey);
    }
    f.Line("Checking if certificate already exists");
    // The library, session and key handles have to be set by now, as the search has nothing else
    // to go by. Only NTE_NOT_FOUND lets the write go ahead, so an existing certificate is not
    // replaced.
    const SECURITY_STATUS existing = certificate.FindExisting();
    if (existing == NTE_EXISTS)
        return f.Fail("NTE_EXISTS: A certificate already exists for the selected key pair", NTE_EXISTS);
    if (existing != NTE_NOT_FOUND)
        return f.Fail("NTE_INTERNAL_ERROR: An internal error occured. Check PKCS logs for more information", existing);
    f.Line("No certificate has been found for this key");
    f.Line("Setting certificate");
    return certificate.WriteToToken(input, cbInput);
}

} // namespace

// Checks the arguments, binds the key, takes the value from the kReadable table and copies it out.
// A caller can ask for the size first with a null pbOutput and then call again with a buffer.
KSP_EXPORT SECURITY_STATUS Vexo5KSPGetKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                  LPCWSTR pszProperty, PBYTE pbOutput, DWORD cbOutput,
                                                  DWORD *pcbResult, DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPGetKeyProperty", {{"hProvider   : ", hProvider},
                                            {"hKey        : ", hKey},
                                            {"pszProperty : ", pszProperty},
                                            {"pbOutput    : ", pbOutput},
                                            {"cbOutput    : ", cbOutput},
                                            {"pcbResult   : ", pcbResult},
                                            {"dwFlags     : ", dwFlags}});
    Cache().Invalidate();
    // The size is reported whenever the property was found, 0 otherwise.
    DWORD size = 0;
    // The exits below go through here so that *pcbResult gets written along with the status. The
    // null test is needed because the first checks run before pcbResult itself is checked.
    auto finish = [&](SECURITY_STATUS status) {
        if (pcbResult != nullptr)
            *pcbResult = size;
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
    // This flag asks for persisted values without the built-in ones, and the table offers only
    // values from the record, the slot or constants.
    if ((dwFlags & NCRYPT_PERSIST_ONLY_FLAG) != 0)
        return finish(NTE_NOT_SUPPORTED);
    KspProvider *provider = AsProvider(hProvider);
    // Lives until the function returns, so the binding and the reading of the value both happen
    // under the same hold.
    ProviderHold hold(provider);
    // Looked up before the binding, so an unknown property name is refused without binding the
    // key.
    const ReadableProperty *property = FindReadable(pszProperty);
    // Logged in, a key opened before the login names and sizes the key its
    // name opens now.
    if (property != nullptr)
        if (const SECURITY_STATUS bound = BindByName(f, provider, AsKey(hKey)); bound != 0)
            return finish(bound);
    // Evaluated after the binding, which may have changed the name and length in the record.
    const std::vector<uint8_t> value =
        property != nullptr ? property->value(*provider, *AsKey(hKey)) : std::vector<uint8_t>{};
    if (value.empty())
        return finish(NTE_NOT_SUPPORTED); // not readable, or a key without a name
    // Set before the buffer is examined, so that both the size query and a buffer that is too
    // small report the size needed. For a value of 12 bytes and a buffer of 10, the caller gets
    // NTE_BUFFER_TOO_SMALL and 12, and nothing is copied.
    size = static_cast<DWORD>(value.size());
    if (pbOutput == nullptr)
        return finish(0);
    if (cbOutput < size)
        return finish(NTE_BUFFER_TOO_SMALL);
    f.Line(property->line);
    std::memcpy(pbOutput, value.data(), size);
    return finish(0);
} catch (...) {
    // Building the value can throw, for instance when memory runs out, and no exception may cross
    // the exported C interface.
    return StatusOfCurrentException();
}

// Checks the arguments common to all properties, then picks a branch by name. Each branch checks
// its own size and state and leaves its result in status, which starts as 0, so a branch that sets
// nothing reports success.
KSP_EXPORT SECURITY_STATUS Vexo5KSPSetKeyProperty(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey,
                                                  LPCWSTR pszProperty, PBYTE pbInput, DWORD cbInput,
                                                  DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPSetKeyProperty", {{"hProvider   : ", hProvider},
                                            {"hKey        : ", hKey},
                                            {"pszProperty : ", pszProperty},
                                            {"pbInput     : ", pbInput},
                                            {"cbInput     : ", cbInput},
                                            {"dwFlags     : ", dwFlags}});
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
    // For a security descriptor, dwFlags carries bits that say which parts are meant, so this mask
    // does not fit it. Without the exception it would answer NTE_BAD_FLAGS instead of the
    // NTE_NOT_SUPPORTED at the end.
    if (!u16::Equal(pszProperty, NCRYPT_SECURITY_DESCR_PROPERTY) &&
        HasFlagsOutside(dwFlags, NCRYPT_PERSIST_FLAG | NCRYPT_PERSIST_ONLY_FLAG))
        return f.Exit(f.Fail("NTE_BAD_FLAGS: dwFlags contains an invalid flag", NTE_BAD_FLAGS));
    KspProvider *provider = AsProvider(hProvider);
    ProviderHold hold(provider);
    KspKey *key = AsKey(hKey);
    DWORD value = 0;
    // Copied bytewise because pbInput need not be aligned for a DWORD. With another size, value
    // stays 0, but PrepareDword then refuses the input before value is used.
    if (cbInput == sizeof value)
        std::memcpy(&value, pbInput, sizeof value);

    if (u16::Equal(pszProperty, NCRYPT_KEY_USAGE_PROPERTY)) {
        f.Line("dwProperty = NCRYPT_KEY_USAGE_PROPERTY");
        if (PrepareDword(f, *key, cbInput, status))
            key->dwKeyUsage = value;
    } else if (u16::Equal(pszProperty, NCRYPT_LENGTH_PROPERTY)) {
        f.Line("dwProperty = NCRYPT_LENGTH_PROPERTY");
        // The refusals run in order: size and state, then the lengths the token supports, then the
        // imported blob. An imported key of 2048 bits therefore accepts only 2048, and only if the
        // token supports it.
        if (!PrepareDword(f, *key, cbInput, status)) {
            // refused
        } else if (!IsSupportedLength(SupportedLengths(Process().library, provider->dwSlotId), value)) {
            status = f.Fail("specified length is invalid", NTE_NOT_SUPPORTED);
        } else if (key->pbImportBlob != nullptr && value != key->dwKeyLength) {
            // An imported key's parts were stored with the sizes its blob's
            // length gives; another length would read past them.
            status = f.Fail("NTE_BAD_KEY_STATE: The length of an imported key is that of its blob", NTE_BAD_KEY_STATE);
        } else {
            key->dwKeyLength = value;
        }
    } else if (u16::Equal(pszProperty, NCRYPT_NAME_PROPERTY)) {
        status = SetName(f, key, pbInput, cbInput);
    } else if (u16::Equal(pszProperty, NCRYPT_CERTIFICATE_PROPERTY)) {
        status = SetCertificate(f, provider, *key, pbInput, cbInput);
    } else if (u16::Equal(pszProperty, NCRYPT_UI_POLICY_PROPERTY)) {
        // Status stays 0, so an application that sets this policy as a matter of course can carry
        // on.
        f.Line("NCRYPT_UI_POLICY is not supported and will be ignored");
    } else if (u16::Equal(pszProperty, NCRYPT_EXPORT_POLICY_PROPERTY)) {
        f.Line("NCRYPT_EXPORT_POLICY_PROPERTY is not supported and will be ignored");
    } else if (u16::Equal(pszProperty, NCRYPT_WINDOW_HANDLE_PROPERTY)) {
        f.Line("dwProperty = NCRYPT_WINDOW_HANDLE_PROPERTY");
        // Shorter input is accepted, so a handle passed as 4 bytes fits an 8-byte HWND; longer
        // input would write past the field. The window belongs to the provider, so it holds for
        // its other keys too.
        if (cbInput > sizeof(HWND)) {
            status = f.Fail("NTE_INVALID_PARAMETER: cbInput is greater than the size of HWND", NTE_INVALID_PARAMETER);
        } else {
            std::memcpy(&provider->hWnd, pbInput, cbInput); // the other bytes keep their value
            f.Ptr("Window handle set: ", provider->hWnd);
        }
    } else {
        status = NTE_NOT_SUPPORTED; // "Security Descr" and every other name
    }
    return f.Exit(status);
} catch (...) {
    return StatusOfCurrentException();
}
