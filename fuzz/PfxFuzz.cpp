// PFX/P12 files through the token's certificate load (C_TVL_LoadCert), the
// road the certificate manager's import takes. The MAC over a file stops
// almost every mutation at its first check, so each input is loaded twice:
// as it stands, and re-sealed with a true MAC for the password (when OpenSSL
// can read its outer structure at all), which lets the fuzzer reach the bags
// and keys behind the MAC. What the token accepts must be one matching set:
// a private key, its public key and a certificate for that key, sharing one
// identifier, beside the file's other certificates.
#include "tvl_pkcs11.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "FuzzSupport.h"
#include "FuzzToken.h"

namespace {

constexpr char kPassword[] = "secret";

std::string Resealed(const uint8_t* data, size_t size)
{
    const unsigned char* cursor = data;
    PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, static_cast<long>(size));
    if (p12 == nullptr)
        return {};
    std::string out;
    if (PKCS12_set_mac(p12, kPassword, -1, nullptr, 0, 1, nullptr) == 1) {
        unsigned char* der = nullptr;
        const int length = i2d_PKCS12(p12, &der);
        if (length > 0)
            out.assign(reinterpret_cast<char*>(der), static_cast<size_t>(length));
        OPENSSL_free(der);
    }
    PKCS12_free(p12);
    return out;
}

std::vector<uint8_t> Attribute(const fuzz::FuzzToken& token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE query{type, nullptr, 0};
    if (token.p11->C_GetAttributeValue(token.session, object, &query, 1) != CKR_OK)
        return {};
    std::vector<uint8_t> value(query.ulValueLen);
    query.pValue = value.data();
    fuzz::Require(token.p11->C_GetAttributeValue(token.session, object, &query, 1) == CKR_OK,
                  "an attribute whose length could be read could not be read");
    return value;
}

CK_ULONG ClassOf(const fuzz::FuzzToken& token, CK_OBJECT_HANDLE object)
{
    const std::vector<uint8_t> value = Attribute(token, object, CKA_CLASS);
    fuzz::Require(value.size() == sizeof(CK_ULONG), "an object without a class");
    CK_ULONG cls = 0;
    std::memcpy(&cls, value.data(), sizeof cls);
    return cls;
}

// The set a successful load leaves: a private key and its public key of one
// identifier, a certificate of that identifier whose key is the stored
// public key, and the file's other certificates, each with an identifier of
// its own; no certificate value twice.
void CheckLoaded(const fuzz::FuzzToken& token)
{
    struct Certificate {
        std::vector<uint8_t> id, value;
    };
    std::vector<Certificate> certificates;
    std::vector<uint8_t> keyId, modulus;
    int privateKeys = 0, publicKeys = 0;
    for (CK_OBJECT_HANDLE object : token.AllObjects()) {
        const std::vector<uint8_t> id = Attribute(token, object, CKA_ID);
        fuzz::Require(!id.empty(), "a loaded object without an identifier");
        const CK_ULONG cls = ClassOf(token, object);
        if (cls == CKO_CERTIFICATE) {
            certificates.push_back({id, Attribute(token, object, CKA_VALUE)});
            continue;
        }
        fuzz::Require(cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY, "a load left an object of another class");
        fuzz::Require(keyId.empty() || id == keyId, "the loaded keys differ in identifier");
        keyId = id;
        if (cls == CKO_PRIVATE_KEY) {
            ++privateKeys;
        } else {
            ++publicKeys;
            modulus = Attribute(token, object, CKA_MODULUS);
        }
    }
    fuzz::Require(privateKeys == 1 && publicKeys == 1 && !modulus.empty(), "a loaded set lacks a key");
    for (size_t i = 0; i < certificates.size(); ++i)
        for (size_t j = i + 1; j < certificates.size(); ++j)
            fuzz::Require(certificates[i].value != certificates[j].value, "a certificate was stored twice");
    const auto own = std::find_if(certificates.begin(), certificates.end(),
                                  [&keyId](const Certificate& c) { return c.id == keyId; });
    fuzz::Require(own != certificates.end(), "no certificate carries the keys' identifier");

    const unsigned char* cursor = own->value.data();
    X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(own->value.size()));
    fuzz::Require(cert != nullptr, "the stored certificate does not read back");
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(X509_get0_pubkey(cert), "n", &n);
    fuzz::Require(n != nullptr, "the keys' certificate holds no RSA key");
    std::vector<uint8_t> certificateModulus(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, certificateModulus.data());
    fuzz::Require(certificateModulus == modulus, "the certificate is for another key than the one stored");
    BN_free(n);
    X509_free(cert);
}

void Load(const std::string& file)
{
    const fuzz::FuzzToken& token = fuzz::FuzzToken::Ready();
    static const std::string path =
        fuzz::ScratchFolder("pfx", fuzz::Place::Memory) + "/input.pfx";
    FILE* out = std::fopen(path.c_str(), "wb");
    fuzz::Require(out != nullptr, "the scratch file cannot be written");
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);

    CK_BYTE pathBuffer[TVL_PATH_BUFFER_SIZE] = {};
    std::memcpy(pathBuffer, path.data(), path.size());
    CK_BYTE password[TVL_PASSWORD_BUFFER_SIZE] = {};
    std::memcpy(password, kPassword, sizeof kPassword - 1);
    if (token.tvl->C_TVL_LoadCert(token.session, pathBuffer, password, sizeof kPassword - 1) == CKR_OK)
        CheckLoaded(token);
    token.DestroyAllObjects();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::FuzzToken::Ready();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Load(std::string(reinterpret_cast<const char*>(data), size));
    const std::string resealed = Resealed(data, size);
    if (!resealed.empty())
        Load(resealed);
    return 0;
}
