// What a secret key may be used for: the seven usage flags as the key
// record and the properties dialog hold them, and the token attributes
// they are written to and read from.
#ifndef TOVRIK_MANAGERS_SECRETKEYUSAGE_H
#define TOVRIK_MANAGERS_SECRETKEYUSAGE_H

#include <vector>

#include "tvl_pkcs11.h"

struct SecretKeyUsage {
    CK_BBOOL derive = CK_FALSE;
    CK_BBOOL encrypt = CK_FALSE;
    CK_BBOOL decrypt = CK_FALSE;
    CK_BBOOL sign = CK_FALSE;
    CK_BBOOL verify = CK_FALSE;
    CK_BBOOL wrap = CK_FALSE;
    CK_BBOOL unwrap = CK_FALSE;
    bool operator==(const SecretKeyUsage&) const = default;
};

// Appends one one-byte attribute a flag to attributes, each pointing at its
// flag in usage: a template to write usage with, or to read it into. The
// attributes stay valid as long as usage does.
void AppendUsageAttributes(SecretKeyUsage& usage, std::vector<CK_ATTRIBUTE>& attributes);

#endif
