/*
 * TokenSession.h - what one provider handle does with its session.
 *
 * The platform lets several threads call with one provider handle at once,
 * but the handle's session carries one operation at a time and its key
 * list and fields are shared: every entry holds the provider for the whole
 * of its work. Objects a key record could not see when it was made (the
 * private half of a pair before a login) are looked up once the login of
 * the operation that needs them has made them visible.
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

// After a login: the private key object of a key opened before one, found
// by the pair's CKA_ID (by its CKA_LABEL when the identifier is empty), the
// way the key list pairs objects. When the token shows private key objects
// of that identifier and none agrees with the key's public half, the key
// becomes the first of them alone and lets that public half go. Changes
// nothing when the key needs no lookup or the user is not logged in.
void FindPrivateHalf(KspProvider *provider, KspKey *key);

// Keeps an object that could not be destroyed, for a later attempt.
void LeaveOrphan(KspProvider *provider, CK_OBJECT_HANDLE object);

// Tries to destroy the objects left behind; those gone are forgotten.
void DestroyOrphans(KspProvider *provider);

} // namespace ksp

#endif
