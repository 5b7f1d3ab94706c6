#include "KeyBinding.h"

#include <cstring>
#include <utility>

#include "KeyList.h"
#include "ProcessObjects.h"
#include "TokenSession.h"

namespace ksp {

namespace {

// A record found by name, released whatever happens to the binding.
struct NamedKey {
    KspKey record{};
    ~NamedKey() { ReleaseKeyFields(&record); }
};

bool SameIdentifier(const KspKey &a, const KspKey &b) {
    return a.cbKeyId == b.cbKeyId && std::memcmp(a.keyId, b.keyId, a.cbKeyId) == 0;
}

// Whether the key the name opens now is one the handle may stand for. A
// private key object the name only begins to match may be another key's
// altogether: it is taken only under the identifier the handle was opened
// with, which the name began with then too. Without a private key object
// the handle keeps the public key object it was opened as, and takes no
// other: another client may have written any of them.
bool MayBind(const KspKey &handle, const KspKey &found, bool prefixOnly) {
    if (found.hPrivateKey != 0)
        return !prefixOnly || SameIdentifier(found, handle);
    return handle.hPrivateKey == 0 && found.hPublicKey != 0 && found.hPublicKey == handle.hPublicKey;
}

// The handle stands for the key found: its objects, identifier, label and
// length, and its name unless the application named the handle itself.
void TakeKey(KspKey *key, KspKey &found) {
    std::memcpy(key->keyId, found.keyId, sizeof key->keyId);
    key->cbKeyId = found.cbKeyId;
    std::memcpy(key->label, found.label, sizeof key->label);
    key->cbLabel = found.cbLabel;
    key->hPublicKey = found.hPublicKey;
    key->hPrivateKey = found.hPrivateKey;
    key->dwKeyLength = found.dwKeyLength;
    if (key->fNameSet == 0) {
        std::swap(key->pszKeyName, found.pszKeyName);
        key->cbKeyName = found.cbKeyName;
    }
}

} // namespace

SECURITY_STATUS OpenByName(EntryFrame &f, KspProvider *provider, const std::u16string &name, KspKey *key,
                           bool *prefixOnly) {
    ProviderState &state = *provider->state;
    if (state.listReadings > 0 && !state.listShowsPrivate && UserLoggedIn(provider)) {
        f.Line("The key list was read before the login: reading it again");
        if (const SECURITY_STATUS built = InitializeObjectList(provider, Process().library); built != 0) {
            f.Hex("LoadTokenKeys error ", static_cast<uint32_t>(built));
            return built;
        }
    }
    const uint32_t readings = state.listReadings;
    SECURITY_STATUS status =
        FindVexa5KSPKeyfromObjectList(provider, Process().library, name.c_str(), key, prefixOnly);
    if (status == 0 && KeyStillOnToken(provider, *key))
        return 0;
    if (status != 0 && (status != NTE_BAD_KEYSET || state.listReadings != readings))
        return status; // a failure, or no such key in a list read just now
    f.Line(status == 0 ? "The key list's entry is no longer on the token: reading the list again"
                       : "Key not in the key list: reading it again");
    ReleaseKeyFields(key);
    *key = KspKey{};
    status = InitializeObjectList(provider, Process().library);
    if (status == 0)
        status = FindVexa5KSPKeyfromObjectList(provider, Process().library, name.c_str(), key, prefixOnly);
    if (status == 0 && !KeyStillOnToken(provider, *key)) { // changed again meanwhile, by another process
        ReleaseKeyFields(key);
        *key = KspKey{};
        status = f.Fail("Key name match not found", NTE_BAD_KEYSET);
    }
    return status;
}

SECURITY_STATUS BindByName(EntryFrame &f, KspProvider *provider, KspKey *key) {
    if (key->dwBinding == kNoKeyOfItsName)
        return f.Fail("NTE_BAD_KEYSET: No key of the name the key was opened with is on the token", NTE_BAD_KEYSET);
    if (key->dwBinding != kBindAfterLogin)
        return 0;
    // An export or a property read makes no login of its own: a logout that
    // another operation asks for meanwhile waits until the key is bound, so
    // that the token is read whole, private key objects included.
    LoginUse use(provider);
    if (!UserLoggedIn(provider))
        return 0;
    f.Text("Binding the key again by the name it was opened with: ", key->pszOpenedName);
    NamedKey found;
    bool prefixOnly = false;
    const SECURITY_STATUS status = OpenByName(f, provider, key->pszOpenedName, &found.record, &prefixOnly);
    if (status != 0 && status != NTE_BAD_KEYSET)
        return status; // the token could not be read: the next operation tries again
    if (status != 0 || !MayBind(*key, found.record, prefixOnly)) {
        // Whatever the handle held before the login is no half of a key of
        // its name: it acts on none of it.
        key->hPublicKey = key->hPrivateKey = 0;
        key->dwBinding = kNoKeyOfItsName;
        return f.Fail("NTE_BAD_KEYSET: No key of the name the key was opened with is on the token", NTE_BAD_KEYSET);
    }
    f.Line("Key bound again by its name");
    TakeKey(key, found.record);
    key->dwBinding = kBound;
    return 0;
}

} // namespace ksp
