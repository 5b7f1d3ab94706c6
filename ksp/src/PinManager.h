/*
 * PinManager.h - the process-wide cache of User PINs, one entry per token.
 *
 * A cached PIN is kept only encrypted for this process (16-byte blocks) and
 * locked in memory; the plain PIN exists only while it is written or read
 * and every temporary copy is wiped. Entries are keyed by the token's
 * 16-byte serial number. A token has at most one entry: storing a PIN for
 * a cached token replaces its entry, and an entry whose PIN the token has
 * refused, or whose PIN was lost, is removed, so that a stale PIN is never
 * presented again and a lost one is asked for.
 */
#ifndef KSP_PIN_MANAGER_H
#define KSP_PIN_MANAGER_H

#include <list>
#include <memory>
#include <mutex>

#include "DebugClass.h"
#include "cng.h"

namespace ksp {

inline constexpr std::size_t kSerialBytes = 16;

class PinCacheEntry {
public:
    PinCacheEntry();
    ~PinCacheEntry();
    PinCacheEntry(const PinCacheEntry &) = delete;
    PinCacheEntry &operator=(const PinCacheEntry &) = delete;

    SECURITY_STATUS WritePin(const uint8_t *pin, uint32_t length);
    SECURITY_STATUS ReadPin(uint8_t *buffer, uint32_t *length);
    // In the child of a fork, which holds no memory lock of its parent's:
    // the PIN is wiped and freed, and nothing is unlocked.
    void DiscardInChild();

    uint8_t serial[kSerialBytes] = {};
    uint32_t pinLength = 0;
    uint8_t *protectedPin = nullptr;
    uint32_t protectedSize = 0;

private:
    void DiscardBuffer();
    DebugClass log_{false};
};

class PinManager {
public:
    PinManager();
    PinManager(const PinManager &) = delete;
    PinManager &operator=(const PinManager &) = delete;

    // With buffer NULL answers the cached PIN's length in *length. An entry
    // that lost its PIN (it could not be protected again after a read) is
    // removed. The caller holds `cs`.
    SECURITY_STATUS LookupPin(const uint8_t serial[kSerialBytes], uint8_t *buffer, uint32_t *length);
    // Stores the PIN of a token, replacing the entry the token had.
    bool AddPin(const uint8_t serial[kSerialBytes], const uint8_t *pin, uint32_t length);
    // Wipes and drops the token's entry; false when it had none.
    bool RemovePin(const uint8_t serial[kSerialBytes]);

    std::size_t EntryCount();
    const PinCacheEntry *EntryAt(std::size_t index);

    // In the child of a fork: the cache starts empty. Its PINs were
    // protected for the parent process, and the token's logins do not
    // carry into a child either.
    void ForgetParent();

    // Serializes logins; re-entrant, since a login may run a dialog whose
    // handlers come back into the provider on the same thread.
    std::recursive_mutex cs;
    uint32_t dialogActive = 0;

private:
    std::list<std::unique_ptr<PinCacheEntry>> entries_;
    DebugClass log_{false};
};

} // namespace ksp

#endif
