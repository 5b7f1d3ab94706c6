// The mechanisms the token offers, as C_GetMechanismList/Info report them.

#include "Crypto.h"

#include <algorithm>

namespace softtoken::crypto {

namespace {

constexpr CK_FLAGS kSignVerify = CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS kAllRsa = CKF_ENCRYPT | CKF_DECRYPT | kSignVerify;

MechanismEntry rsa(CK_MECHANISM_TYPE type, CK_FLAGS flags)
{
    return {type, {kMinRsaModulusBits, kMaxRsaModulusBits, flags}};
}

} // namespace

const std::vector<MechanismEntry>& mechanisms()
{
    static const std::vector<MechanismEntry> table = {
        rsa(CKM_RSA_PKCS_KEY_PAIR_GEN, CKF_GENERATE_KEY_PAIR),
        rsa(CKM_RSA_PKCS, kAllRsa),
        rsa(CKM_RSA_X_509, kAllRsa),
        rsa(CKM_SHA1_RSA_PKCS, kSignVerify),
        rsa(CKM_SHA256_RSA_PKCS, kSignVerify),
        rsa(CKM_SHA384_RSA_PKCS, kSignVerify),
        rsa(CKM_SHA512_RSA_PKCS, kSignVerify),
    };
    return table;
}

const MechanismEntry* findMechanism(CK_MECHANISM_TYPE type)
{
    const auto& table = mechanisms();
    auto it = std::find_if(table.begin(), table.end(),
                           [type](const MechanismEntry& e) { return e.type == type; });
    return it == table.end() ? nullptr : &*it;
}

} // namespace softtoken::crypto
