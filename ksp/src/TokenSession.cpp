#include "TokenSession.h"

#include <algorithm>
#include <new>

#include "DebugClass.h"
#include "ForkChild.h"
#include "KeyObjects.h"
#include "ProcessObjects.h"

namespace ksp {

namespace {
DebugClass &Log() { return InternalLog(); }
// The private key objects of one identifier looked at for a key's other half.
constexpr CK_ULONG kPrivateCandidates = 8;
} // namespace

ProviderHold::ProviderHold(KspProvider *provider) : lock_(provider->state->lock) { DestroyOrphans(provider); }

LoginUse::LoginUse(KspProvider *provider) : provider_(provider) {
    TokenLogins &logins = Process().tokenLogins;
    std::lock_guard<std::mutex> guard(logins.lock);
    ++logins.slots[provider->dwSlotId].uses;
}

void LoginUse::End(bool logout) {
    if (ended_)
        return;
    ended_ = true;
    TokenLogins &logins = Process().tokenLogins;
    // The logout is made under the lock: an operation that starts meanwhile
    // waits for it and then logs in again, instead of losing its login to it.
    std::lock_guard<std::mutex> guard(logins.lock);
    const auto slot = logins.slots.find(provider_->dwSlotId);
    slot->second.logoutDue = slot->second.logoutDue || logout;
    if (--slot->second.uses > 0) {
        if (logout)
            Log().WriteLogLine("The logout waits: another operation uses the token's login");
        return;
    }
    const bool due = slot->second.logoutDue;
    logins.slots.erase(slot);
    if (due)
        P11().C_Logout(provider_->hSession); // CKR_USER_NOT_LOGGED_IN is as good as done
}

void TokenLogins::ForgetParent() {
    if (LockWasFreeAtFork(lock))
        slots.clear();
    else
        new (&slots) std::map<CK_SLOT_ID, Slot>; // perhaps half changed: left as it is
}

bool UserLoggedIn(const KspProvider *provider) {
    return Process().library.Ready() && ShowsPrivateObjects(P11(), provider->hSession);
}

void FindPrivateHalf(KspProvider *provider, KspKey *key) {
    if (key->fFindPrivate == 0 || key->hPrivateKey != 0 || !UserLoggedIn(provider))
        return;
    key->fFindPrivate = 0; // logged in: what is found now is all there is
    if (key->cbKeyId == 0 && key->cbLabel == 0)
        return;
    Log().WriteLogLine("Looking for the private key object of the key");
    CK_BBOOL token = CK_TRUE;
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {{CKA_TOKEN, &token, sizeof token},
                             {CKA_CLASS, &privateClass, sizeof privateClass},
                             {CKA_ID, key->keyId, key->cbKeyId}};
    if (key->cbKeyId == 0)
        search[2] = {CKA_LABEL, key->label, key->cbLabel};
    CK_FUNCTION_LIST &p11 = P11();
    // As the key list pairs them: only a private key object whose modulus
    // and exponent agree with the key's public half is its other half.
    KeyObject publicHalf;
    if (key->hPublicKey != 0 &&
        ReadKeyObject(p11, provider->hSession, key->hPublicKey, publicHalf) != ObjectRead::Done)
        publicHalf = KeyObject{};
    CK_OBJECT_HANDLE found[kPrivateCandidates] = {};
    CK_ULONG count = 0;
    if (p11.C_FindObjectsInit(provider->hSession, search, 3) != CKR_OK)
        return;
    const CK_RV rv = p11.C_FindObjects(provider->hSession, found, kPrivateCandidates, &count);
    p11.C_FindObjectsFinal(provider->hSession);
    KeyObject alone;
    for (CK_ULONG i = 0; rv == CKR_OK && i < count; ++i) {
        KeyObject candidate;
        if (ReadKeyObject(p11, provider->hSession, found[i], candidate) != ObjectRead::Done)
            continue;
        if (HalvesAgree(publicHalf, candidate)) {
            key->hPrivateKey = found[i];
            Log().WriteLogLine("Private key object found");
            return;
        }
        if (alone.handle == 0)
            alone = std::move(candidate);
    }
    if (alone.handle == 0) {
        Log().WriteLogLine("The key has no private key object");
        return;
    }
    // The token's user made this private key object under the key's
    // identifier, and the public key object the key was opened with before
    // the login does not agree with it: another client wrote that object,
    // or moved the identifier to it. It never speaks for the key, which is
    // now the private key alone, as the key list read after the login lists
    // it.
    Log().WriteLogLine("The public key object does not agree with the key's private key object: the key is its "
                       "private key alone");
    key->hPublicKey = 0;
    key->hPrivateKey = alone.handle;
    key->dwKeyLength = alone.modulusBits;
}

void LeaveOrphan(KspProvider *provider, CK_OBJECT_HANDLE object) { provider->state->orphans.push_back(object); }

void DestroyOrphans(KspProvider *provider) {
    std::vector<CK_OBJECT_HANDLE> &orphans = provider->state->orphans;
    if (orphans.empty() || !Process().library.Ready())
        return;
    Log().WriteLogLine("Destroying key objects left by a replaced key");
    const auto gone = [provider](CK_OBJECT_HANDLE object) {
        const CK_RV rv = P11().C_DestroyObject(provider->hSession, object);
        return rv == CKR_OK || rv == CKR_OBJECT_HANDLE_INVALID;
    };
    orphans.erase(std::remove_if(orphans.begin(), orphans.end(), gone), orphans.end());
    if (!orphans.empty())
        Log().WriteLogLine("Some key objects of a replaced key still cannot be destroyed");
}

} // namespace ksp
