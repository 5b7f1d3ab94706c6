/*
 * Serialises the threads that use one provider handle and shares the token's login among the
 * operations of the process. Each LoginUse counts itself in its slot's entry of the process-wide
 * table; the last to end removes the entry and logs out if any of them asked for it. Key objects
 * that could not be destroyed stay in the provider's state, and each new hold tries them again.
 */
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
} // namespace

ProviderHold::ProviderHold(KspProvider *provider) : lock_(provider->state->lock) { DestroyOrphans(provider); }

LoginUse::LoginUse(KspProvider *provider) : provider_(provider) {
    TokenLogins &logins = Process().tokenLogins;
    std::lock_guard<std::mutex> guard(logins.lock);
    // The first use of a slot creates its entry here, with uses at 0 and no logout due.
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
    // A request sticks: if A ends with a logout while B works, uses drops from 2 to 1, and B's
    // plain end makes the logout.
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

void LeaveOrphan(KspProvider *provider, CK_OBJECT_HANDLE object) { provider->state->orphans.push_back(object); }

void DestroyOrphans(KspProvider *provider) {
    std::vector<CK_OBJECT_HANDLE> &orphans = provider->state->orphans;
    if (orphans.empty() || !Process().library.Ready())
        return;
    Log().WriteLogLine("Destroying key objects left by a replaced key");
    const auto gone = [provider](CK_OBJECT_HANDLE object) {
        const CK_RV rv = P11().C_DestroyObject(provider->hSession, object);
        // An invalid handle counts as destroyed; after any other error the object stays listed for
        // the next attempt.
        return rv == CKR_OK || rv == CKR_OBJECT_HANDLE_INVALID;
    };
    orphans.erase(std::remove_if(orphans.begin(), orphans.end(), gone), orphans.end());
    if (!orphans.empty())
        Log().WriteLogLine("Some key objects of a replaced key still cannot be destroyed");
}

} // namespace ksp
