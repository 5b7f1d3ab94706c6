/*
 * Counts a file's parts and adds up their weights in one running total, so that a part is refused
 * once its count or the shared total would pass its limit.
 */
#include "PfxParts.h"

namespace softtoken::crypto::detail {

namespace {

constexpr std::int64_t kMaxCost = kMaxReadingCost * kWeightScale;

} // namespace

bool PartBudget::charge(std::int64_t cost)
{
    // spent_ never passes kMaxCost, so this difference cannot go below zero, while spent_ + cost
    // could overflow. A refused cost leaves spent_ as it was.
    if (cost > kMaxCost - spent_)
        return false;
    spent_ += cost;
    return true;
}

bool PartBudget::chargeBytes(std::size_t bytes, std::int64_t weight)
{
    // Past the whole share the product could only overflow.
    return bytes <= static_cast<std::size_t>(kMaxCost / weight) && charge(static_cast<std::int64_t>(bytes) * weight);
}

bool PartBudget::addFile(std::size_t bytes) { return chargeBytes(bytes, kFileByteWeight); }

bool PartBudget::addSafe() { return ++safes_ <= kMaxPfxSafes && charge(kSafeWeight); }

bool PartBudget::addBag() { return ++bags_ <= kMaxPfxBags; }

bool PartBudget::addCertificate(std::int64_t keyWeight, std::size_t bytes)
{
    return ++certificates_ <= kMaxPfxCertificates && charge(keyWeight) &&
           chargeBytes(bytes, kCertificateByteWeight);
}

bool PartBudget::addDecryption(std::size_t bytes) { return chargeBytes(bytes, kDecryptedByteWeight); }

bool PartBudget::addDecrypted(std::size_t bytes) { return chargeBytes(bytes, kFileByteWeight); }

} // namespace softtoken::crypto::detail
