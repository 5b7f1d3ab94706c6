#include "PfxParts.h"

#include <algorithm>

namespace softtoken::crypto::detail {

namespace {

constexpr std::int64_t kMaxCost = kMaxReadingCost * kWeightScale;

// The encoded length of a certificate's bag, which holds the certificate as
// bytes, not yet decoded: measured by encoding the bag again, a copy.
std::int64_t certificateBytes(const PKCS12_SAFEBAG* bag) { return std::max(0, i2d_PKCS12_SAFEBAG(bag, nullptr)); }

} // namespace

bool isCertificate(const PKCS12_SAFEBAG* bag)
{
    return PKCS12_SAFEBAG_get_nid(bag) == NID_certBag && PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate;
}

bool PartBudget::charge(std::int64_t cost)
{
    if (cost > kMaxCost - spent_)
        return false;
    spent_ += cost;
    return true;
}

bool PartBudget::addFile(std::size_t bytes)
{
    // Past the whole share the product could only overflow.
    return bytes <= static_cast<std::size_t>(kMaxCost / kFileByteWeight) &&
           charge(static_cast<std::int64_t>(bytes) * kFileByteWeight);
}

bool PartBudget::addDecryption(const ASN1_OCTET_STRING* encrypted)
{
    // No longer than the file that holds it, whose bytes passed addFile.
    return encrypted != nullptr && charge(ASN1_STRING_length(encrypted) * kDecryptedByteWeight);
}

bool PartBudget::addSafes(int safes) { return safes <= kMaxPfxSafes && charge(safes * kSafeWeight); }

bool PartBudget::addBags(const STACK_OF(PKCS12_SAFEBAG)* bags)
{
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        if (++bags_ > kMaxPfxBags)
            return false;
        if (isCertificate(bag) &&
            (++certificates_ > kMaxPfxCertificates ||
             !charge(kCertificateWeight + certificateBytes(bag) * kCertificateByteWeight)))
            return false;
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_safeContentsBag && !addBags(PKCS12_SAFEBAG_get0_safes(bag)))
            return false;
    }
    return true;
}

} // namespace softtoken::crypto::detail
