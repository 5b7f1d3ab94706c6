/*
 * Builds the usage template from one table that pairs an attribute type with a member pointer; the
 * rows' order is the template's order, and a flag without a row would reach no template.
 */
#include "SecretKeyUsage.h"

namespace {

const struct {
    CK_ATTRIBUTE_TYPE type;
    CK_BBOOL SecretKeyUsage::*flag;
} kUsageAttributes[] = {
    {CKA_DERIVE, &SecretKeyUsage::derive}, {CKA_ENCRYPT, &SecretKeyUsage::encrypt},
    {CKA_DECRYPT, &SecretKeyUsage::decrypt}, {CKA_SIGN, &SecretKeyUsage::sign},
    {CKA_VERIFY, &SecretKeyUsage::verify}, {CKA_WRAP, &SecretKeyUsage::wrap},
    {CKA_UNWRAP, &SecretKeyUsage::unwrap},
};

}  // namespace

void AppendUsageAttributes(SecretKeyUsage& usage, std::vector<CK_ATTRIBUTE>& attributes)
{
    for (const auto& entry : kUsageAttributes)
        attributes.push_back({entry.type, &(usage.*entry.flag), sizeof(CK_BBOOL)});
}
