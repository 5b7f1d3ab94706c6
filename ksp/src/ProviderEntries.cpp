// The provider handle: open (with the reader choice), free, and the
// provider properties.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Exports.h"
#include "KspRecords.h"
#include "ProcessObjects.h"
#include "RegistryAccess.h"
#include "TokenSession.h"
#include "u16.h"

using namespace ksp;

namespace {

// Upper limit, in bytes, for the registered names read by NameIsRegistered: 1024 characters. A
// longer value makes the registry read fail, and with it the open.
constexpr DWORD kAliasesBytes = 2048;

// Reader name of a slot: the description's first 32 characters, trailing
// blanks and zero characters removed (the first character always stays).
std::u16string ReaderNameOf(const CK_SLOT_INFO &info) {
    // Each description byte becomes one UTF-16 unit without any decoding. A description of blanks
    // only still gives a single blank, so the result is never empty, and ChooseSlotAndOpen relies
    // on that when it compares names.
    std::u16string name;
    for (std::size_t i = 0; i < kReaderNameChars; ++i)
        name.push_back(info.slotDescription[i]);
    while (name.size() > 1 && (name.back() == u' ' || name.back() == 0))
        name.pop_back();
    return name;
}

bool NameIsRegistered(const char16_t *name, EntryFrame &f, SECURITY_STATUS &status) {
    // The vector has 1025 elements while the read is told of only 1024, so the last one stays zero
    // whatever the registry returns.
    std::vector<char16_t> aliases(kAliasesBytes / sizeof(char16_t) + 1, 0);
    DWORD size = kAliasesBytes;
    if (ReadRegistryValue(kProviderKey, u"Aliases", kRegMultiSz, aliases.data(), &size) != ERROR_SUCCESS) {
        status = f.Fail("NTE_INTERNAL_ERROR: OpenProvider::RegGetValue", NTE_INTERNAL_ERROR);
        return false;
    }
    // The value is a run of zero-terminated names closed by an empty one. Stepping by the length
    // plus 1 skips each terminator; for a 3-character name p moves on by 4.
    for (const char16_t *p = aliases.data(); *p != 0; p += u16::Length(p) + 1)
        if (u16::Compare(p, name) == 0)
            return true;
    status = f.Fail("NTE_INVALID_PARAMETER: pszProviderName does not match the registered provider name",
                    NTE_INVALID_PARAMETER);
    return false;
}

// C_GetSlotList in its two passes; false on any failure.
bool ReadSlotList(CK_BBOOL tokenPresent, std::vector<CK_SLOT_ID> &slots) {
    // The first pass asks only for the count and the second fills the list. The number of slots
    // can change in between: if 3 were counted and 2 are returned, the final resize drops the
    // unused element; if there are more than counted, the second call fails and so does this
    // function.
    CK_ULONG count = 0;
    if (P11().C_GetSlotList(tokenPresent, nullptr, &count) != CKR_OK)
        return false;
    slots.assign(count, 0);
    if (count == 0)
        return true;
    if (P11().C_GetSlotList(tokenPresent, slots.data(), &count) != CKR_OK)
        return false;
    slots.resize(count);
    return true;
}

// The steps of an open after the record exists; the record is released by
// the caller on failure.
SECURITY_STATUS ChooseSlotAndOpen(KspProvider *provider, DWORD dwFlags, EntryFrame &f) {
    // All slots are counted before those with a token, so that a machine without a reader fails at
    // once, while a reader without a token can still lead to the selection dialog.
    CK_ULONG allCount = 0;
    if (P11().C_GetSlotList(CK_FALSE, nullptr, &allCount) != CKR_OK)
        return f.Fail("NTE_INTERNAL_ERROR: Unable to count the slots", NTE_INTERNAL_ERROR);
    if (allCount == 0)
        return f.Fail("NTE_FAIL: No slot found", NTE_FAIL);
    std::vector<CK_SLOT_ID> allSlots;
    if (!ReadSlotList(CK_FALSE, allSlots))
        return f.Fail("NTE_INTERNAL_ERROR: Unable to read the slot list", NTE_INTERNAL_ERROR);

    CK_ULONG presentCount = 0;
    if (P11().C_GetSlotList(CK_TRUE, nullptr, &presentCount) != CKR_OK)
        return f.Fail("NTE_INTERNAL_ERROR: Unable to count the slots with a token", NTE_INTERNAL_ERROR);
    const bool silent = (dwFlags & NCRYPT_SILENT_FLAG) != 0;
    // With no token and no permission to show a window there is nobody to ask for a card, so the
    // open ends here. Without the silent flag the same count goes on to the reader choice below.
    if (presentCount == 0 && silent)
        return f.Fail("NTE_FAIL: No active slot was found and NCRYPT_SILENT_FLAG is set", NTE_FAIL);
    if (presentCount > 1 && silent)
        f.Line("Multiple slots are detected but NCRYPT_SILENT_FLAG is set. Defaulting to first slot.");

    std::vector<CK_SLOT_ID> tokenSlots;
    if (!ReadSlotList(CK_TRUE, tokenSlots))
        return f.Fail("NTE_INTERNAL_ERROR: Unable to read the slots with a token", NTE_INTERNAL_ERROR);

    // Decides whether the user is asked. One token is taken directly, and a silent call takes the
    // first of several; with 0 or 2 tokens and no silent flag, the reader comes from the cache or
    // from the dialog.
    if (silent || presentCount == 1) {
        // The token may have gone between the count and the list; never
        // fall through to the dialog here.
        if (tokenSlots.empty())
            return f.Fail("NTE_FAIL: No active slot was found", NTE_FAIL);
        provider->dwSlotId = tokenSlots[0];
        CK_SLOT_INFO info{};
        if (P11().C_GetSlotInfo(provider->dwSlotId, &info) != CKR_OK)
            return f.Fail("NTE_INTERNAL_ERROR: GetSlotInfo failed", NTE_INTERNAL_ERROR);
        const std::u16string name = ReaderNameOf(info);
        // The record needs a copy of its own, since name is a local string. The same holds for the
        // copy made in the slot search below.
        provider->pszReaderName = CopyWideString(name.c_str());
        if (provider->pszReaderName == nullptr)
            return f.Fail("NTE_NO_MEMORY: Not enough memory to allocate for pProvider", NTE_NO_MEMORY);
        f.Text("Defaulted to reader: ", provider->pszReaderName);
    } else {
        std::u16string chosen;
        f.Line("Checking provider cache");
        // A reader name remembered from an earlier open spares the user a second dialog. It is
        // only a name, so it still has to match a slot with a token below.
        if (Cache().TakeReaderName(chosen)) {
            f.Line("Provider set");
        } else {
            f.Line("Provider not set");
            std::vector<char16_t> buffer(kReaderNameBufferChars, 0);
            const LONG rc = SelectReader(buffer.data());
            // Only a cancelled dialog is answered here. If the buffer is still empty after another
            // result, chosen is empty and matches no slot, because ReaderNameOf returns at least
            // one character.
            if (rc == SCARD_W_CANCELLED_BY_USER || rc == SCARD_E_CANCELLED)
                return f.Fail("ERROR_CANCELLED: The operation was cancelled.", ERROR_CANCELLED);
            chosen = buffer.data();
            f.Text("Acquired ", chosen.c_str());
        }
        // A token may have been inserted while the dialog was open.
        if (presentCount == 0 && !ReadSlotList(CK_TRUE, tokenSlots))
            return f.Fail("NTE_INTERNAL_ERROR: Unable to read the slots with a token", NTE_INTERNAL_ERROR);
        f.Line("Iterating through slot list");
        if (tokenSlots.empty())
            return NTE_FAIL;
        bool found = false;
        // Matches by the trimmed reader name, which must be equal in full, and stops at the first
        // hit. A slot whose information cannot be read ends the open, even if a later slot would
        // have matched.
        for (CK_SLOT_ID slot : tokenSlots) {
            CK_SLOT_INFO info{};
            if (P11().C_GetSlotInfo(slot, &info) != CKR_OK)
                return f.Fail("NTE_INTERNAL_ERROR: GetSlotInfo failed", NTE_INTERNAL_ERROR);
            const std::u16string name = ReaderNameOf(info);
            f.Text("Found slot: ", name.c_str());
            if (name == chosen) {
                f.Text("Reader name acquired. Setting active slot to ", name.c_str());
                provider->pszReaderName = CopyWideString(name.c_str());
                if (provider->pszReaderName == nullptr)
                    return f.Fail("NTE_NO_MEMORY: Not enough memory to allocate for pProvider", NTE_NO_MEMORY);
                provider->dwSlotId = slot;
                found = true;
                break;
            }
        }
        if (!found)
            return f.Fail("NTE_INTERNAL_ERROR: Selected reader not found.", NTE_INTERNAL_ERROR);
    }

    // Opening the session comes last, so none of the failures above leaves one behind to be
    // closed. PKCS#11 requires CKF_SERIAL_SESSION on each open; CKF_RW_SESSION allows changes to
    // token objects.
    if (P11().C_OpenSession(provider->dwSlotId, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                            &provider->hSession) != CKR_OK)
        return f.Fail("NTE_INTERNAL_ERROR: Error in opening PKCS#11 session", NTE_INTERNAL_ERROR);
    return 0;
}

// ---- provider properties ----

enum class PropertyKind { Dword, String };

// A Dword property has its constant answer in value. A String property has 0 there, and its text
// is taken from the provider record at the time of the query.
struct ProviderProperty {
    const char16_t *name;
    PropertyKind kind;
    DWORD value;     // for DWORD properties
    bool settable;
};

const ProviderProperty kProviderProperties[] = {
    {NCRYPT_IMPL_TYPE_PROPERTY, PropertyKind::Dword,
     NCRYPT_IMPL_HARDWARE_FLAG | NCRYPT_IMPL_REMOVABLE_FLAG | NCRYPT_IMPL_HARDWARE_RNG_FLAG, false},
    {NCRYPT_MAX_NAME_LENGTH_PROPERTY, PropertyKind::Dword, 64, false},
    {NCRYPT_NAME_PROPERTY, PropertyKind::String, 0, false},
    {NCRYPT_VERSION_PROPERTY, PropertyKind::Dword, 0x01000100, false},
    {NCRYPT_USE_CONTEXT_PROPERTY, PropertyKind::String, 0, true},
    {NCRYPT_SECURITY_DESCR_SUPPORT_PROPERTY, PropertyKind::Dword, 0, false},
};

// Names refused as read-only, in the order they are tested.
const char16_t *const kReadOnlyProviderProperties[] = {
    NCRYPT_IMPL_TYPE_PROPERTY, NCRYPT_MAX_NAME_LENGTH_PROPERTY, NCRYPT_SECURITY_DESCR_SUPPORT_PROPERTY,
    NCRYPT_VERSION_PROPERTY, NCRYPT_NAME_PROPERTY};

// Null means the name is unknown, which the property query answers with NTE_NOT_SUPPORTED. The
// result points into the static table and needs no release.
const ProviderProperty *FindProviderProperty(const char16_t *name) {
    for (const ProviderProperty &p : kProviderProperties)
        if (u16::Compare(p.name, name) == 0)
            return &p;
    return nullptr;
}

} // namespace

KSP_EXPORT SECURITY_STATUS Vexo5KSPOpenProvider(NCRYPT_PROV_HANDLE *phProvider, LPCWSTR pszProviderName,
                                                DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPOpenProvider", {{"phProvider       : ", phProvider},
                                          {"pszProviderName  : ", pszProviderName},
                                          {"dwFlags          : ", dwFlags}});
    // This entry reads the provider cache and leaves it as it is.
    if (phProvider == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: phProvider is NULL", NTE_INVALID_PARAMETER));
    if (pszProviderName == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pszProviderName is NULL", NTE_INVALID_PARAMETER));
    // P11() dereferences the library's function list, so this test has to come before
    // ChooseSlotAndOpen, which calls through it.
    if (!Process().library.Ready())
        return f.Exit(f.Fail("NTE_PROVIDER_DLL_FAIL: The PKCS#11 library is not available", NTE_PROVIDER_DLL_FAIL));
    SECURITY_STATUS status = 0;
    if (!NameIsRegistered(pszProviderName, f, status))
        return f.Exit(status);

    KspProvider *provider = AllocateProvider(pszProviderName);
    if (provider == nullptr)
        return f.Exit(f.Fail("NTE_NO_MEMORY: Not enough memory to allocate for pProvider", NTE_NO_MEMORY));
    // The record stays private to this call until the slot, the reader name and the session are
    // all set. *phProvider is written only after that, so a failed open leaves the caller's
    // variable untouched.
    status = ChooseSlotAndOpen(provider, dwFlags, f);
    if (status != 0) {
        WipeAndFreeProvider(provider);
        return f.Exit(status);
    }
    f.Line("Caching provider instance");
    ReadProviderCacheSetting(Cache(), provider);
    *phProvider = reinterpret_cast<NCRYPT_PROV_HANDLE>(provider);
    f.Hex("Provider handle retrieved: ", *phProvider);
    return f.Exit(0);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPFreeProvider(NCRYPT_PROV_HANDLE hProvider) try {
    EntryFrame f("Vexo5KSPFreeProvider", {{"hProvider : ", hProvider}});
    // Clearing the mark first means the record's reader name is never read
    // once the record is gone.
    Cache().Invalidate();
    if (!IsValidProvider(hProvider))
        return f.Exit(f.Fail("NTE_INVALID_HANDLE: pProvider is NULL", NTE_INVALID_HANDLE));
    KspProvider *provider = AsProvider(hProvider);
    {
        // Waits for a call of another thread that still uses the provider,
        // and gives objects a replaced key left behind a last try.
        ProviderHold hold(provider);
    }
    f.Line("Deleting PIN cache");
    f.Line("Deleting key object list");
    f.Line("Deleting KSP name");
    f.Line("Deleting provider context");
    f.Line("Deleting reader name");
    // Releases only what the record points to. The record itself has to outlive this step because
    // hSession is read from it for the close below.
    ReleaseProviderFields(provider);
    f.Line("Closing cryptographic session");
    if (!Process().library.Ready() || P11().C_CloseSession(provider->hSession) != CKR_OK)
        return f.Exit(f.Fail("NTE_INTERNAL_ERROR: An internal error occured", NTE_INTERNAL_ERROR));
    WipeAndFreeProvider(provider);
    return f.Exit(0);
} catch (...) {
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPGetProviderProperty(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszProperty,
                                                       PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult,
                                                       DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPGetProviderProperty", {{"hProvider    : ", hProvider},
                                                 {"pszProperty  : ", pszProperty},
                                                 {"pbOutput     : ", pbOutput},
                                                 {"cbOutput     : ", cbOutput},
                                                 {"pcbResult    : ", pcbResult},
                                                 {"dwFlags      : ", dwFlags}});
    // Done before the handle is checked, so a call that is then refused clears the cache mark as
    // well.
    Cache().Invalidate();

    // The lambda captures size by reference and reports its value at the time of the return: 0 for
    // errors before the property is identified, the needed byte count for a length query or a
    // buffer that is too small.
    DWORD size = 0; // stays 0 until the property is identified
    auto finish = [&](SECURITY_STATUS status) {
        if (pcbResult != nullptr)
            *pcbResult = size;
        return f.Exit(status);
    };
    if (!IsValidProvider(hProvider))
        return finish(f.Fail("NTE_INVALID_HANDLE: pProvider is NULL", NTE_INVALID_HANDLE));
    if (pszProperty == nullptr)
        return finish(f.Fail("NTE_INVALID_PARAMETER: pszProperty is NULL", NTE_INVALID_PARAMETER));
    if (pcbResult == nullptr)
        return finish(f.Fail("NTE_INVALID_PARAMETER: pcbResult is NULL", NTE_INVALID_PARAMETER));
    if (u16::Length(pszProperty) > NCRYPT_MAX_PROPERTY_NAME)
        return finish(f.Fail("NTE_INVALID_PARAMETER: pszProperty length is greater than NCRYPT_MAX_PROPERTY_NAME",
                             NTE_INVALID_PARAMETER));
    if (dwFlags != 0 && dwFlags != NCRYPT_SILENT_FLAG)
        return finish(f.Fail("NTE_BAD_FLAGS: Only NCRYPT_SILENT_FLAG is an acceptable value", NTE_BAD_FLAGS));

    KspProvider *provider = AsProvider(hProvider);
    // Held until the function returns, since text points straight into the record.
    // Vexo5KSPSetProviderProperty takes the same hold before it frees pszUseContext, so the string
    // cannot vanish during the copy.
    ProviderHold hold(provider);
    const ProviderProperty *property = FindProviderProperty(pszProperty);
    if (property == nullptr)
        return finish(f.Fail("NTE_NOT_SUPPORTED: pszProperty is not supported", NTE_NOT_SUPPORTED));
    const char16_t *text = nullptr;
    if (property->kind == PropertyKind::String) {
        text = u16::Equal(property->name, NCRYPT_NAME_PROPERTY) ? provider->pszName : provider->pszUseContext;
        if (text == nullptr)
            return finish(NTE_INTERNAL_ERROR); // "Use Context" not set yet
        // The size is in bytes and includes the terminator: a 3-character text needs (3 + 1) * 2 =
        // 8.
        size = static_cast<DWORD>((u16::Length(text) + 1) * sizeof(char16_t));
    } else {
        size = sizeof(DWORD);
    }
    if (pbOutput == nullptr) {
        f.Line("pbOutput is NULL, property length query succeeded.");
        return finish(0);
    }
    if (cbOutput < size)
        return finish(f.Fail("NTE_BUFFER_TOO_SMALL: cbOutput is less than cbResult", NTE_BUFFER_TOO_SMALL));
    // text is non-null exactly for String properties here, because a null string has already
    // returned above. It therefore also selects the source of the copy.
    if (text != nullptr)
        std::memcpy(pbOutput, text, size);
    else
        std::memcpy(pbOutput, &property->value, size);
    return finish(0);
} catch (...) {
    // This handler belongs to the function's own try block, so the hold and the entry frame are
    // already destroyed when it runs. The caller gets a status instead of an exception.
    return StatusOfCurrentException();
}

KSP_EXPORT SECURITY_STATUS Vexo5KSPSetProviderProperty(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszProperty,
                                                       PBYTE pbInput, DWORD cbInput, DWORD dwFlags) try {
    EntryFrame f("Vexo5KSPSetProviderProperty", {{"hProvider   : ", hProvider},
                                                 {"pszProperty : ", pszProperty},
                                                 {"pbInput     : ", pbInput},
                                                 {"cbInput     : ", cbInput},
                                                 {"dwFlags     : ", dwFlags}});
    Cache().Invalidate();
    if (!IsValidProvider(hProvider))
        return f.Exit(f.Fail("NTE_INVALID_HANDLE: pProvider is NULL", NTE_INVALID_HANDLE));
    if (pszProperty == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pszProperty is NULL", NTE_INVALID_PARAMETER));
    if (u16::Length(pszProperty) > NCRYPT_MAX_PROPERTY_NAME)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: The length of pszProperty is greater than NCRYPT_MAX_PROPERTY_NAME",
                             NTE_INVALID_PARAMETER));
    if (pbInput == nullptr)
        return f.Exit(f.Fail("NTE_INVALID_PARAMETER: pbInput is NULL", NTE_INVALID_PARAMETER));
    // Tested before the general flag check, which would otherwise answer NTE_BAD_FLAGS for this
    // flag instead of NTE_NOT_SUPPORTED.
    if ((dwFlags & NCRYPT_PERSIST_ONLY_FLAG) != 0)
        return f.Exit(f.Fail("NTE_NOT_SUPPORTED: NCRYPT_PERSIST_ONLY_FLAG is currently not supported",
                             NTE_NOT_SUPPORTED));
    if ((dwFlags & ~static_cast<DWORD>(NCRYPT_SILENT_FLAG)) != 0)
        return f.Exit(f.Fail("NTE_BAD_FLAGS: Only NCRYPT_SILENT_FLAG is currently supported", NTE_BAD_FLAGS));
    // Read-only names and unknown names get the same status and differ only in the logged text.
    // After both tests "Use Context" is the one property left, so the code below needs no further
    // selection.
    for (const char16_t *readOnly : kReadOnlyProviderProperties)
        if (u16::Compare(readOnly, pszProperty) == 0)
            return f.Exit(f.Fail("NTE_NOT_SUPPORTED: The specified property is read-only", NTE_NOT_SUPPORTED));
    if (u16::Compare(pszProperty, NCRYPT_USE_CONTEXT_PROPERTY) != 0)
        return f.Exit(f.Fail("NTE_NOT_SUPPORTED: pszProperty is not supported", NTE_NOT_SUPPORTED));

    // The bytes as given, then a terminating character, so the value reads
    // back as a string even for an odd byte count.
    const std::size_t units = (static_cast<std::size_t>(cbInput) + 1) / 2 + 1;
    // For 5 input bytes units is (5 + 1) / 2 + 1 = 4, so 8 zeroed bytes take the 5 given and 3
    // zero bytes remain. For 4 bytes it is 3 units, the last being the terminator.
    auto *copy = static_cast<char16_t *>(std::calloc(units, sizeof(char16_t)));
    if (copy == nullptr)
        return f.Exit(f.Fail("NTE_NO_MEMORY: Not enough memory for the property", NTE_NO_MEMORY));
    std::memcpy(copy, pbInput, cbInput);
    KspProvider *provider = AsProvider(hProvider);
    ProviderHold hold(provider);
    // The new copy is already complete, so running out of memory above leaves the old value in
    // place. The swap runs under the hold because a property query may be reading the old string;
    // free accepts null when none was set.
    std::free(provider->pszUseContext);
    provider->pszUseContext = copy;
    return f.Exit(0);
} catch (...) {
    return StatusOfCurrentException();
}
