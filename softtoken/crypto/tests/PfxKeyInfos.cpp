// PrivateKeyInfo encodings for test files, written out field by field: the
// costly ones cannot be made by a tool, whose arithmetic would take hours or
// find them inconsistent.

#include "DerBuilding.h"
#include "PfxFiles.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace softtoken::pfx_files {

namespace {

// A positive odd INTEGER of `bytes` bytes whose top byte is `top` (below
// 0x80), the others drawn from a simple sequence: an odd p keeps OpenSSL's
// Montgomery arithmetic going rather than failing at once.
Bytes integer(std::size_t bytes, unsigned char top)
{
    Bytes value(bytes);
    std::uint32_t state = 0x2545F491u ^ top;
    for (unsigned char& b : value) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(state >> 24);
    }
    value.front() = top;
    value.back() |= 1;
    return tagged(0x02, value);
}

Bytes keyInfo(const Bytes& algorithm, const Bytes& privateKey)
{
    return sequence({tagged(0x02, {0}), algorithm, tagged(0x04, privateKey)});
}

const Bytes kDsaOid = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
const Bytes kRsaOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kNull = {0x05, 0x00};

} // namespace

Bytes dsaKeyInfo(std::size_t bytes)
{
    const Bytes parameters = sequence({integer(bytes, 0x7F), integer(32, 0x7F), integer(bytes, 0x3F)});
    return keyInfo(sequence({kDsaOid, parameters}), integer(bytes, 0x3E));
}

Bytes rsaKeyInfo(std::size_t modulusBytes)
{
    const std::size_t half = modulusBytes / 2;
    const Bytes key = sequence({tagged(0x02, {0}), integer(modulusBytes, 0x7F), integer(3, 0x01),
                                integer(modulusBytes, 0x3F), integer(half, 0x7F), integer(half, 0x7E),
                                integer(half, 0x3F), integer(half, 0x3E), integer(half, 0x3D)});
    return keyInfo(sequence({kRsaOid, kNull}), key);
}

Bytes ecKeyInfo()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    PKCS8_PRIV_KEY_INFO* info = key == nullptr ? nullptr : EVP_PKEY2PKCS8(key);
    unsigned char* der = nullptr;
    const int length = info == nullptr ? -1 : i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY_free(key);
    if (length <= 0)
        throw std::runtime_error("making a test PFX: no EC key");
    Bytes encoded(der, der + length);
    OPENSSL_free(der);
    return encoded;
}

} // namespace softtoken::pfx_files
