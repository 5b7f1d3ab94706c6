// Built OpenSSL keys, kept by a fingerprint of their material. Turning stored
// attributes into a key is cheap, but a fresh key's first private operation
// also sets up its Montgomery and blinding values, which halves the signing
// rate when paid on every call (see the crypto bench).
#pragma once

#include "OsslPtr.h"
#include "attributes.h"

#include <cstddef>
#include <list>
#include <mutex>

namespace softtoken::crypto::detail {

class KeyCache {
public:
    explicit KeyCache(std::size_t capacity) : capacity_(capacity) {}

    // A new reference to the key with this fingerprint; null when not kept.
    EvpPkeyPtr find(const Bytes& fingerprint);
    // Keeps a reference to `key`, dropping the least recently used key when full.
    void add(const Bytes& fingerprint, EVP_PKEY* key);
    void clear();
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    struct Entry {
        Bytes fingerprint;
        EvpPkeyPtr key;
    };

    std::mutex mutex_;
    std::size_t capacity_;
    std::list<Entry> entries_; // most recently used first
};

// The engine's one cache, shared by all threads.
KeyCache& keyCache();

} // namespace softtoken::crypto::detail
