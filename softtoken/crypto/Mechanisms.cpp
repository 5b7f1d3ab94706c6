// The mechanisms the token offers, as C_GetMechanismList/Info report them.

#include "Crypto.h"

#include <algorithm>
#include <iterator>

namespace softtoken::crypto {

namespace {

constexpr CK_FLAGS kSignVerify = CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS kAllRsa = CKF_ENCRYPT | CKF_DECRYPT | kSignVerify;

constexpr MechanismEntry rsa(CK_MECHANISM_TYPE type, CK_FLAGS flags)
{
    return {type, {kMinRsaModulusBits, kMaxRsaModulusBits, flags}};
}

// Constant, so there is nothing to build at a first call and nothing for
// the process's exit to destroy while another thread still reads it.
constexpr MechanismEntry kMechanisms[] = {
    rsa(CKM_RSA_PKCS_KEY_PAIR_GEN, CKF_GENERATE_KEY_PAIR),
    rsa(CKM_RSA_PKCS, kAllRsa),
    rsa(CKM_RSA_X_509, kAllRsa),
    rsa(CKM_SHA1_RSA_PKCS, kSignVerify),
    rsa(CKM_SHA256_RSA_PKCS, kSignVerify),
    rsa(CKM_SHA384_RSA_PKCS, kSignVerify),
    rsa(CKM_SHA512_RSA_PKCS, kSignVerify),
};

} // namespace

std::span<const MechanismEntry> mechanisms() { return kMechanisms; }

const MechanismEntry* findMechanism(CK_MECHANISM_TYPE type)
{
    const auto it = std::find_if(std::begin(kMechanisms), std::end(kMechanisms),
                                 [type](const MechanismEntry& e) { return e.type == type; });
    return it == std::end(kMechanisms) ? nullptr : it;
}

} // namespace softtoken::crypto
