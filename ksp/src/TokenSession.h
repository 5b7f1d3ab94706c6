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

// Whether the user is logged in to the token of the provider's session.
bool UserLoggedIn(const KspProvider *provider);

// After a login: the private key object of a key opened before one, found
// by the pair's CKA_ID (by its CKA_LABEL when the identifier is empty), the
// way the key list pairs objects. Changes nothing when the key needs no
// lookup or the user is not logged in.
void FindPrivateHalf(KspProvider *provider, KspKey *key);

// Keeps an object that could not be destroyed, for a later attempt.
void LeaveOrphan(KspProvider *provider, CK_OBJECT_HANDLE object);

// Tries to destroy the objects left behind; those gone are forgotten.
void DestroyOrphans(KspProvider *provider);

} // namespace ksp

#endif
