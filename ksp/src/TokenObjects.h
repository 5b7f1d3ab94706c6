/*
 * TokenObjects.h - the provider's view of the objects on the token.
 *
 * CryptokiObject holds what every token object needs: the provider's
 * session and the loaded library (both lent by the caller, never closed
 * here), the object's handle and its common boolean attributes. PublicKey
 * and PrivateKey create RSA key objects from the parts of an imported key,
 * Certificate writes a key pair's certificate object, and RSAPair stands
 * for one key pair: generation, lookup by label and the four RSA operations
 * with CKM_RSA_PKCS. Each object lives for one call of the provider; every
 * buffer it owns is wiped before it is freed.
 */
#ifndef KSP_TOKEN_OBJECTS_H
#define KSP_TOKEN_OBJECTS_H

#include <string>
#include <vector>

#include "CryptokiLibrary.h"
#include "cng.h"

namespace ksp {

// A byte buffer that is wiped when it is replaced or destroyed.
class SecretBytes {
public:
    SecretBytes() = default;
    ~SecretBytes() { Clear(); }
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    void Assign(const uint8_t *bytes, std::size_t count);
    void Resize(std::size_t count);
    void Clear();
    bool Empty() const { return bytes_.empty(); }
    uint8_t *Data() { return bytes_.data(); }
    const uint8_t *Data() const { return bytes_.data(); }
    CK_ULONG Size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

class CryptokiObject {
public:
    CryptokiObject() = default;
    virtual ~CryptokiObject() = default;
    CryptokiObject(const CryptokiObject &) = delete;
    CryptokiObject &operator=(const CryptokiObject &) = delete;

    virtual CK_RV DestroyObject();
    virtual CK_OBJECT_CLASS GetObjectClass() const { return objectClass; }
    virtual const std::string &GetText() const { return text; }
    virtual bool IsModifiable() const { return modifiable == CK_TRUE; }
    virtual bool IsPrivate() const { return private_ == CK_TRUE; }
    virtual bool IsToken() const { return token == CK_TRUE; }
    virtual bool IsExtractable() const { return extractable == CK_TRUE; }
    virtual bool IsSensitive() const { return sensitive == CK_TRUE; }
    virtual CK_OBJECT_HANDLE GetObjectHandle() const { return handle; }
    virtual CK_SESSION_HANDLE GetSession() const { return session; }
    virtual CryptokiLibrary *GetLibrary() const { return library; }

    void SetLibrary(CryptokiLibrary *l) { library = l; }
    void SetSession(CK_SESSION_HANDLE s) { session = s; }
    void SetObjectHandle(CK_OBJECT_HANDLE h) { handle = h; }
    void SetToken(bool value) { token = value ? CK_TRUE : CK_FALSE; }
    void SetSensitive(bool value) { sensitive = value ? CK_TRUE : CK_FALSE; }

protected:
    CK_FUNCTION_LIST &P11() const { return *library->Standard(); }

    std::string text;
    CK_BBOOL modifiable = CK_FALSE;
    CK_BBOOL private_ = CK_FALSE;
    CK_BBOOL token = CK_FALSE;
    CK_BBOOL extractable = CK_FALSE;
    CK_BBOOL sensitive = CK_FALSE;
    CK_OBJECT_CLASS objectClass = 0;
    CK_OBJECT_HANDLE handle = 0;
    CK_SESSION_HANDLE session = 0;
    CryptokiLibrary *library = nullptr;
};

inline constexpr std::size_t kImportedKeyIdBytes = 64;
inline constexpr std::size_t kExponentBytes = 4;

// The public parts both halves of an imported RSA pair carry.
// keyUse: 0 key exchange, 1 signature, 2 both.
class RsaKeyObject : public CryptokiObject {
public:
    void SetModulus(const uint8_t *bytes, uint32_t count);
    void SetPublicExponent(const uint8_t *bytes);

protected:
    static CK_BBOOL ForKeyExchange(uint32_t keyUse) { return keyUse == 0 || keyUse == 2 ? CK_TRUE : CK_FALSE; }
    static CK_BBOOL ForSignature(uint32_t keyUse) { return keyUse == 1 || keyUse == 2 ? CK_TRUE : CK_FALSE; }

    uint32_t modulusBits_ = 0;
    SecretBytes publicExponent_, modulus_;
};

class PublicKey : public RsaKeyObject {
public:
    void SetId(const uint8_t *bytes);
    CK_RV CreateOnToken(uint32_t keyUse, const char *label, uint32_t labelLength);

private:
    CK_BBOOL encrypt_ = CK_FALSE;
    CK_BBOOL verify_ = CK_FALSE;
    SecretBytes id_;
};

class PrivateKey : public RsaKeyObject {
public:
    void SetPrivateExponent(const uint8_t *bytes, uint32_t count);
    void SetCoefficient(const uint8_t *bytes, uint32_t count);
    void SetPrimes(const uint8_t *p1, uint32_t c1, const uint8_t *p2, uint32_t c2);
    void SetExponents(const uint8_t *e1, uint32_t c1, const uint8_t *e2, uint32_t c2);
    CK_RV CreateOnToken(uint32_t keyUse, const char *label, uint32_t labelLength);

    // Written by the caller.
    uint8_t id[kImportedKeyIdBytes] = {};

private:
    CK_BBOOL decrypt_ = CK_FALSE;
    CK_BBOOL sign_ = CK_FALSE;
    SecretBytes privateExponent_, prime1_, prime2_, exponent1_, exponent2_, coefficient_;
};

class Certificate : public CryptokiObject {
public:
    void SetPublicKeyHandle(CK_OBJECT_HANDLE h);
    void SetPrivateKeyHandle(CK_OBJECT_HANDLE h);
    SECURITY_STATUS FindExisting();
    SECURITY_STATUS WriteToToken(const uint8_t *encoded, uint32_t length);

private:
    bool ReadKeyId(SecretBytes &id);
    CK_BBOOL hasPublicKey_ = CK_FALSE;
    CK_BBOOL hasPrivateKey_ = CK_FALSE;
    CK_OBJECT_HANDLE publicKeyHandle_ = 0;
    CK_OBJECT_HANDLE privateKeyHandle_ = 0;
};

inline constexpr std::size_t kGeneratedKeyIdBytes = 20;

class RSAPair : public CryptokiObject {
public:
    RSAPair() { Reset(); }
    ~RSAPair() override;

    void Reset();
    // The generation's templates as sent, from the fields Reset set (and a
    // caller may change before): the label entry only with a label.
    std::vector<CK_ATTRIBUTE> PublicTemplate(const char *label);
    std::vector<CK_ATTRIBUTE> PrivateTemplate(const char *label);
    SECURITY_STATUS GenerateKeyPair(const char *label);
    // The key of this name among the token's RSA key objects, paired as the
    // key list pairs them (KeyObjects.h): of the keys that carry the label a
    // key of this name gets, the first whole pair, else the first. A key's
    // label is its private half's while the session shows that half, else
    // its public half's: any client may relabel a public object.
    // NTE_EXISTS when that key has both halves, their handles then in the
    // pair; NTE_NOT_FOUND otherwise, with the handle of the one half it has
    // (before a login the private half of a pair is hidden), or none.
    // labelTaken tells whether any key object carries the label, a key's
    // half or not. NTE_INVALID_PARAMETER for a name that carries no label
    // (empty, or too long for one): it names no key.
    SECURITY_STATUS FindByLabel(const char16_t *label);
    // With no output buffer the three operations answer the key's modulus
    // length when modulusBits is set, without a token call: a length query
    // does no RSA work.
    SECURITY_STATUS SignHash(const uint8_t *hash, uint32_t hashLength, uint8_t *signature, uint32_t *signatureLength);
    SECURITY_STATUS VerifySignature(const uint8_t *hash, uint32_t hashLength, const uint8_t *signature,
                                    uint32_t signatureLength);
    SECURITY_STATUS Encrypt(const uint8_t *input, uint32_t inputLength, uint8_t *output, uint32_t *outputLength);
    SECURITY_STATUS Decrypt(const uint8_t *input, uint32_t inputLength, uint8_t *output, uint32_t *outputLength);

    CK_OBJECT_HANDLE publicKeyHandle = 0;
    CK_OBJECT_HANDLE privateKeyHandle = 0;
    uint8_t id[kGeneratedKeyIdBytes] = {};
    uint32_t modulusBits = 0;
    SecretBytes modulus, publicExponent;
    bool labelTaken = false; // set by FindByLabel
    // The flags the generation templates carry.
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_BBOOL derive = CK_FALSE, local = CK_TRUE;
    CK_BBOOL encrypt = CK_TRUE, verify = CK_TRUE, verifyRecover = CK_FALSE, wrap = CK_FALSE;
    CK_BBOOL decrypt = CK_TRUE, sign = CK_TRUE, signRecover = CK_FALSE, unwrap = CK_FALSE;

private:
    bool AnswerLengthFromModulus(uint32_t *outputLength) const;
    CK_ULONG bitsValue_ = 0; // CKA_MODULUS_BITS as the template sends it
};

// Readies a pair for the provider's generation of a key: the defaults of
// Reset, the key's length, token objects for a key with a name (session
// objects otherwise), and a private key that stays CKA_SENSITIVE.
void PrepareGeneration(RSAPair &pair, uint32_t modulusBits, bool persistent);

// The data an RSA PKCS #1 v1.5 signature covers for a hash of this length:
// a bare MD5, SHA-1, SHA-256 or SHA-512 hash gets its DigestInfo prefix, an
// encoded DigestInfo or the TLS MD5+SHA-1 pair is taken as it is. False for
// any other length.
bool SignedDataForHash(const uint8_t *hash, uint32_t hashLength, std::vector<uint8_t> &data);

} // namespace ksp

#endif
