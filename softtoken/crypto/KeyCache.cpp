#include "KeyCache.h"

#include "Crypto.h"
#include "KeptThroughExit.h"

namespace softtoken::crypto::detail {

namespace {
// Far more keys than a token holds, so only keys of destroyed objects or
// other tokens ever fall out.
constexpr std::size_t kCachedKeys = 64;
} // namespace

EvpPkeyPtr KeyCache::find(const Bytes& fingerprint)
{
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->fingerprint != fingerprint)
            continue;
        entries_.splice(entries_.begin(), entries_, it);
        EVP_PKEY* key = it->key.get();
        return EVP_PKEY_up_ref(key) == 1 ? EvpPkeyPtr(key) : nullptr;
    }
    return nullptr;
}

void KeyCache::add(const Bytes& fingerprint, EVP_PKEY* key)
{
    if (capacity_ == 0 || EVP_PKEY_up_ref(key) != 1)
        return;
    EvpPkeyPtr reference(key);
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_)
        if (entry.fingerprint == fingerprint)
            return; // another thread built the same key meanwhile
    entries_.push_front({fingerprint, std::move(reference)});
    if (entries_.size() > capacity_)
        entries_.pop_back();
}

void KeyCache::clear()
{
    std::list<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(entries_);
    }
}

KeyCache& keyCache()
{
    // Signing threads look keys up while the process may be exiting, so the
    // cache outlives the exit; unlike the library context, it goes with the
    // library at an unload, where an object left behind by every load would
    // add up in a long-running host.
    static lifetime::KeptThroughExit<KeyCache> cache(kCachedKeys);
    return cache.Get();
}

} // namespace softtoken::crypto::detail

namespace softtoken::crypto {

void forgetCachedKeys() { detail::keyCache().clear(); }

void holdKeyCacheForFork() { detail::keyCache().lock(); }

void releaseKeyCacheAfterFork() { detail::keyCache().unlock(); }

} // namespace softtoken::crypto
