// PKCS#12 files whose derivations weigh just what DerivationBudget admits
// for a whole file's derivations, for the tests and the bench. Each part is weighed as
// DerivationBudget.h sets out: its count, times its digest's weight, times
// the blocks it derives.
#pragma once

#include "DerivationBudget.h"
#include "PfxFiles.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace softtoken::pfx_files {

// What a whole file's derivations may weigh, in the hundredths the weights are given in.
constexpr std::int64_t kDerivationBudget = crypto::detail::kMaxDerivationCost * crypto::detail::kWeightScale;

// The weights of a digest a file may use.
inline const crypto::detail::DigestWeight& weightOf(int digest)
{
    const crypto::detail::DigestWeight* weight = crypto::detail::weightOf(digest);
    if (weight == nullptr)
        throw std::logic_error("no weight for this digest");
    return *weight;
}

// PBKDF2 blocks of `digest` for an AES-256 key.
inline std::int64_t aes256Blocks(int digest)
{
    const int size = EVP_MD_get_size(EVP_get_digestbynid(digest));
    return (32 + size - 1) / size;
}

// A file with its MAC over `digest`, and its certificates' safe and its key
// under PBKDF2 with HMAC over `digest` and AES-256: the MAC and the safe take
// the same count, the key what they leave. One key iteration more passes
// the budget.
inline PfxRecipe recipeAtTheLimit(int digest)
{
    const std::int64_t mac = weightOf(digest).hash;
    const std::int64_t part = weightOf(digest).hmac * aes256Blocks(digest);
    const std::int64_t shared = kDerivationBudget / (mac + 2 * part);
    PfxRecipe recipe;
    recipe.digest = digest;
    recipe.macIterations = shared;
    recipe.encryptedSafes = {shared};
    recipe.keyIterations = (kDerivationBudget - shared * (mac + part)) / part;
    return recipe;
}

} // namespace softtoken::pfx_files
