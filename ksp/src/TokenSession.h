/*
 * TokenSession.h - what one provider handle does with its session.
 *
 * The platform lets several threads call with one provider handle at once,
 * but the handle's session carries one operation at a time and its key
 * list and fields are shared: every entry holds the provider for the whole
 * of its work. What a key record opened before a login stands for is
 * settled once the login has shown the private key objects (KeyBinding.h).
 */
#ifndef KSP_TOKEN_SESSION_H
#define KSP_TOKEN_SESSION_H

#include <map>
#include <mutex>

#include "KspRecords.h"

namespace ksp {

// Admits one call at a time on a provider handle. Taking it also retries
// the destruction of objects a replaced key left behind.
class ProviderHold {
public:
    explicit ProviderHold(KspProvider *provider);
    ProviderHold(const ProviderHold &) = delete;
    ProviderHold &operator=(const ProviderHold &) = delete;

private:
    std::unique_lock<std::recursive_mutex> lock_;
};

// The token's login belongs to the process: every session of the process on
// the token shares it, so one logout ends it for every provider handle at
// once. The uses of each token's login, counted process-wide.
struct TokenLogins {
    struct Slot {
        int uses = 0;
        bool logoutDue = false; // asked for while another operation used the login
    };
    std::mutex lock;
    std::map<CK_SLOT_ID, Slot> slots;

    // In the child of a fork: the uses counted were the parent's
    // operations, and the child's token has no login of the parent's.
    void ForgetParent();
};

// Held by an operation that logs in, from before its login until its last
// token call. A logout asked for while another operation of the process
// holds a use of the same token waits for that use, and the last use to end
// makes it: no operation loses the login it is working with.
class LoginUse {
public:
    explicit LoginUse(KspProvider *provider);
    ~LoginUse() { End(false); }
    LoginUse(const LoginUse &) = delete;
    LoginUse &operator=(const LoginUse &) = delete;

    // Ends this use and logs the token out: at once when no other operation
    // uses the login, else when the last of them ends.
    void EndWithLogout() { End(true); }

private:
    void End(bool logout);
    KspProvider *provider_;
    bool ended_ = false;
};

// Whether the user is logged in to the token of the provider's session.
bool UserLoggedIn(const KspProvider *provider);

// Keeps an object that could not be destroyed, for a later attempt.
void LeaveOrphan(KspProvider *provider, CK_OBJECT_HANDLE object);

// Tries to destroy the objects left behind; those gone are forgotten.
void DestroyOrphans(KspProvider *provider);

} // namespace ksp

#endif
