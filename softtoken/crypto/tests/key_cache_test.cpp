// The cache of built keys: what it keeps, what it lets go, and that
// forgetting leaves nothing to find.

#include "KeyCache.h"

#include <gtest/gtest.h>

namespace softtoken::crypto::detail {
namespace {

EvpPkeyPtr newKey() { return EvpPkeyPtr(EVP_PKEY_new()); }

TEST(KeyCache, KeepsTheMostRecentlyUsedAndForgetsOnRequest)
{
    KeyCache cache(2);
    const Bytes a{1}, b{2}, c{3};
    EvpPkeyPtr keyA = newKey(), keyB = newKey(), keyC = newKey();
    cache.add(a, keyA.get());
    cache.add(b, keyB.get());
    EXPECT_EQ(cache.find(a).get(), keyA.get()) << "a is now the most recently used";
    cache.add(c, keyC.get());
    EXPECT_EQ(cache.find(b), nullptr) << "the least recently used key fell out";
    EXPECT_EQ(cache.find(a).get(), keyA.get());
    EXPECT_EQ(cache.find(c).get(), keyC.get());

    cache.clear();
    for (const Bytes& fingerprint : {a, b, c})
        EXPECT_EQ(cache.find(fingerprint), nullptr);
}

} // namespace
} // namespace softtoken::crypto::detail
