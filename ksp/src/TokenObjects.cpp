/*
 * Creates, finds and uses RSA keys and certificates on a Cryptoki token. Imported keys collect
 * their parts through setters and are written by CreateOnToken, while RSAPair generates a pair or
 * finds one by label and then signs, verifies, encrypts or decrypts through its handles. A
 * certificate is tied to its key pair by carrying the same CKA_ID, read back from the key object.
 * The objects share a pattern: library and session must be set before a token call, and attribute
 * templates point into the objects' own members. Secret parts are held in buffers that are wiped
 * before release.
 */
#include "TokenObjects.h"

#include <cstring>
#include <span>

#include "CertificateContext.h"
#include "KeyLengths.h"
#include "KeyObjects.h"
#include "MemProtect.h"
#include "TokenText.h"
#include "u16.h"

namespace ksp {

namespace {

// A key object of the provider has a length the provider offers; which of
// them the token takes, the import has asked the token.
bool AllowedModulusBits(uint32_t bits) { return IsSupportedLength(kProviderLengths, bits); }

// The attribute stores the address, not a copy, so the value must stay alive and in place until
// the Cryptoki call returns. The const_cast is needed because CK_ATTRIBUTE has one pointer for
// both reading and writing.
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void *value, CK_ULONG length) {
    return CK_ATTRIBUTE{type, const_cast<void *>(value), length};
}

// Uses the size of the variable's own type, so a value must already have the type Cryptoki expects
// for that attribute. A temporary would leave a dangling pointer.
template <class T> CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const T &value) {
    return Attr(type, &value, sizeof value);
}

// Without this overload the template above would describe the SecretBytes object itself instead of
// the bytes it holds.
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const SecretBytes &value) { return Attr(type, value.Data(), value.Size()); }

// The DER encoding of an INTEGER with these content bytes.
std::vector<uint8_t> DerInteger(std::vector<uint8_t> content) {
    // Content 8F becomes 00 8F and encodes as 02 02 00 8F; empty content becomes a single zero
    // byte and encodes as 02 01 00.
    if (content.empty() || (content[0] & 0x80) != 0)
        content.insert(content.begin(), 0); // keeps a high-bit serial positive
    std::vector<uint8_t> out{0x02};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        // Long form: the first byte is 0x80 plus the number of length bytes, which follow with the
        // highest first. A content of 300 bytes gives 82 01 2C.
        std::vector<uint8_t> length;
        for (std::size_t v = n; v != 0; v >>= 8)
            length.insert(length.begin(), static_cast<uint8_t>(v & 0xFF));
        out.push_back(static_cast<uint8_t>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The DigestInfo prefixes of PKCS #1 v2.1 for the bare hash lengths:
// constant, as a signature may still read them while the process exits.
constexpr uint8_t kMd5Prefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                  0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                   0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr uint8_t kSha512Prefix[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
// Ties a bare hash length to the bytes that go before it. The span only refers to its array, so
// building the table allocates nothing.
struct DigestPrefix {
    uint32_t hashLength;
    std::span<const uint8_t> prefix;
};
// The algorithm is chosen by length alone, so two hashes of equal length could not both be listed
// here.
constexpr DigestPrefix kDigestPrefixes[] = {
    {16, kMd5Prefix}, {20, kSha1Prefix}, {32, kSha256Prefix}, {64, kSha512Prefix}};
// Inputs signed as given: encoded MD5, SHA-1, SHA-256 and SHA-512 DigestInfo,
// and the MD5+SHA-1 pair of TLS client authentication.
const uint32_t kPreEncodedLengths[] = {34, 35, 51, 83, 36};

// Runs a one-part operation (C_Sign, C_Encrypt, C_Decrypt) whose caller may
// only ask for the output length. A length query, or an output buffer that
// is too small, leaves the token's operation active, and the next Init on
// the session would fail: the operation is then run to its end into a
// scratch buffer that is wiped.
template <class Call> CK_RV RunOnePart(Call call, uint8_t *output, uint32_t *outputLength) {
    // Cryptoki writes a CK_ULONG, which may be wider than the caller's 32-bit count, so a local
    // variable takes the result.
    CK_ULONG length = *outputLength;
    const CK_RV rv = call(output, &length);
    // If a signature needs 256 bytes and the caller offers 100, the first call reports 256 and
    // CKR_BUFFER_TOO_SMALL. The second call finishes the operation into 256 scratch bytes, and the
    // caller still gets the first call's code and length.
    if ((rv == CKR_OK && output == nullptr) || rv == CKR_BUFFER_TOO_SMALL) {
        std::vector<uint8_t> scratch(length);
        CK_ULONG scratchLength = length;
        call(scratch.data(), &scratchLength);
        if (!scratch.empty())
            SecureZeroMemory(scratch.data(), scratch.size());
    }
    *outputLength = static_cast<uint32_t>(length);
    return rv;
}

SECURITY_STATUS OnePartStatus(CK_RV rv) {
    // A short buffer keeps its own status so that the caller can retry with the reported length;
    // other failures are merged into one.
    return rv == CKR_OK ? 0 : rv == CKR_BUFFER_TOO_SMALL ? NTE_BUFFER_TOO_SMALL : NTE_INTERNAL_ERROR;
}

} // namespace

// ---- SecretBytes ------------------------------------------------------------

void SecretBytes::Assign(const uint8_t *bytes, std::size_t count) {
    // The old bytes are wiped before the new ones are copied, so the source must not point into
    // this same object.
    Clear();
    bytes_.assign(bytes, bytes + count);
}

// Leaves count zero bytes; earlier content is wiped and not carried over. Callers use it to make
// room for a value the token will write.
void SecretBytes::Resize(std::size_t count) {
    Clear();
    bytes_.assign(count, 0);
}

void SecretBytes::Clear() {
    // The wipe has to come before clear, which would set the size to 0 and leave nothing to
    // overwrite.
    if (!bytes_.empty())
        SecureZeroMemory(bytes_.data(), bytes_.size());
    bytes_.clear();
    bytes_.shrink_to_fit();
}

// ---- CryptokiObject ---------------------------------------------------------

CK_RV CryptokiObject::DestroyObject() {
    // The object must have been created or found first. A second call ends here too, as the handle
    // is zeroed below.
    if (session == 0 || handle == 0 || library == nullptr)
        return CKR_ARGUMENTS_BAD;
    const CK_RV rv = P11().C_DestroyObject(session, handle);
    // Forgotten even when the token refuses the deletion, so a caller that wants to try again must
    // keep its own copy of the handle.
    handle = 0;
    return rv;
}

// ---- RsaKeyObject -------------------------------------------------------------

void RsaKeyObject::SetModulus(const uint8_t *bytes, uint32_t count) {
    if (bytes == nullptr || count == 0)
        return;
    modulus_.Assign(bytes, count);
    // Derived from the byte count, not from the highest set bit: 256 bytes give 2048. A leading
    // zero byte would be counted as well, making 257 bytes 2056 bits.
    modulusBits_ = 8 * count;
}

// Reads exactly kExponentBytes from the caller, so a shorter exponent must be padded to that size
// beforehand.
void RsaKeyObject::SetPublicExponent(const uint8_t *bytes) {
    if (bytes != nullptr)
        publicExponent_.Assign(bytes, kExponentBytes);
}

// ---- PublicKey ----------------------------------------------------------------

void PublicKey::SetId(const uint8_t *bytes) {
    // Reads a fixed kImportedKeyIdBytes; a null pointer leaves any earlier identifier in place.
    if (bytes != nullptr)
        id_.Assign(bytes, kImportedKeyIdBytes);
}

CK_RV PublicKey::CreateOnToken(uint32_t keyUse, const char *label, uint32_t labelLength) {
    // A nonzero handle means this object already stands for one on the token; creating again would
    // lose track of it.
    if (session == 0 || handle != 0 || library == nullptr || !AllowedModulusBits(modulusBits_))
        return CKR_ARGUMENTS_BAD;
    // Parts the setters ignored, for example because of a null pointer, show up here as empty,
    // before the token is asked.
    if (publicExponent_.Empty() || modulus_.Empty() || id_.Empty())
        return CKR_TEMPLATE_INCOMPLETE;
    objectClass = CKO_PUBLIC_KEY;
    private_ = CK_FALSE;
    // The label decides the lifetime: with one the key is stored on the token, without one it is a
    // session object that goes away with the session.
    token = label != nullptr ? CK_TRUE : CK_FALSE;
    modifiable = CK_TRUE;
    extractable = CK_TRUE;
    // The key's permitted operations follow from keyUse: key exchange allows encryption, signature
    // allows verification.
    encrypt_ = ForKeyExchange(keyUse);
    verify_ = ForSignature(keyUse);
    // Cryptoki takes CKA_MODULUS_BITS as a CK_ULONG, and Attr passes the size of whatever variable
    // it is given.
    const CK_ULONG bits = modulusBits_;
    CK_ATTRIBUTE attributes[] = {
        Attr(CKA_CLASS, objectClass),       Attr(CKA_TOKEN, token),
        Attr(CKA_PRIVATE, private_),        Attr(CKA_MODIFIABLE, modifiable),
        Attr(CKA_EXTRACTABLE, extractable), Attr(CKA_ID, id_),
        Attr(CKA_PUBLIC_EXPONENT, publicExponent_), Attr(CKA_MODULUS, modulus_),
        Attr(CKA_MODULUS_BITS, bits),       Attr(CKA_ENCRYPT, encrypt_),
        Attr(CKA_VERIFY, verify_),          Attr(CKA_LABEL, label, labelLength),
    };
    // The label is the last of the 12 attributes, so passing 11 drops it. A new attribute must go
    // before the label, and both counts must be raised.
    return P11().C_CreateObject(session, attributes, label != nullptr ? 12 : 11, &handle);
}

// ---- PrivateKey -------------------------------------------------------------

void PrivateKey::SetPrivateExponent(const uint8_t *bytes, uint32_t count) {
    // Null or empty input is ignored without an error; CreateOnToken later reports the part as
    // missing.
    if (bytes != nullptr && count != 0)
        privateExponent_.Assign(bytes, count);
}

void PrivateKey::SetCoefficient(const uint8_t *bytes, uint32_t count) {
    if (bytes != nullptr && count != 0)
        coefficient_.Assign(bytes, count);
}

void PrivateKey::SetPrimes(const uint8_t *p1, uint32_t c1, const uint8_t *p2, uint32_t c2) {
    // Both primes are taken or neither, so a bad second argument cannot leave a new first prime
    // beside an old second one.
    if (p1 == nullptr || p2 == nullptr || c1 == 0 || c2 == 0)
        return;
    prime1_.Assign(p1, c1);
    prime2_.Assign(p2, c2);
}

void PrivateKey::SetExponents(const uint8_t *e1, uint32_t c1, const uint8_t *e2, uint32_t c2) {
    // The same rule as for the primes: the two exponents are replaced together or not at all.
    if (e1 == nullptr || e2 == nullptr || c1 == 0 || c2 == 0)
        return;
    exponent1_.Assign(e1, c1);
    exponent2_.Assign(e2, c2);
}

CK_RV PrivateKey::CreateOnToken(uint32_t keyUse, const char *label, uint32_t labelLength) {
    if (session == 0 || handle != 0 || library == nullptr || !AllowedModulusBits(modulusBits_))
        return CKR_ARGUMENTS_BAD;
    // The whole set is required, including the primes, exponents and coefficient used for Chinese
    // remainder arithmetic, though RSA could work from the modulus and private exponent alone.
    for (const SecretBytes *part : {&publicExponent_, &modulus_, &prime1_, &prime2_, &exponent1_, &exponent2_,
                                    &coefficient_, &privateExponent_})
        if (part->Empty())
            return CKR_TEMPLATE_INCOMPLETE;
    objectClass = CKO_PRIVATE_KEY;
    // A private object can only be created in a session whose user is logged in, so the login must
    // come before this call.
    private_ = CK_TRUE;
    extractable = CK_FALSE;
    token = label != nullptr ? CK_TRUE : CK_FALSE;
    decrypt_ = ForKeyExchange(keyUse);
    sign_ = ForSignature(keyUse);
    const CK_KEY_TYPE keyType = CKK_RSA;
    CK_ATTRIBUTE attributes[] = {
        Attr(CKA_CLASS, objectClass),
        Attr(CKA_KEY_TYPE, keyType),
        Attr(CKA_TOKEN, token),
        Attr(CKA_PRIVATE, private_),
        Attr(CKA_EXTRACTABLE, extractable),
        Attr(CKA_ID, id, sizeof id),
        Attr(CKA_MODULUS, modulus_),
        Attr(CKA_PUBLIC_EXPONENT, publicExponent_),
        Attr(CKA_PRIVATE_EXPONENT, privateExponent_),
        Attr(CKA_PRIME_1, prime1_),
        Attr(CKA_PRIME_2, prime2_),
        Attr(CKA_EXPONENT_1, exponent1_),
        Attr(CKA_EXPONENT_2, exponent2_),
        Attr(CKA_COEFFICIENT, coefficient_),
        Attr(CKA_DECRYPT, decrypt_),
        Attr(CKA_SIGN, sign_),
        Attr(CKA_LABEL, label, labelLength),
    };
    // Counts the array and leaves out its last entry, the label, when there is none: 17 attributes
    // or 16. The label must therefore stay last.
    const CK_ULONG count = sizeof attributes / sizeof attributes[0] - (label != nullptr ? 0 : 1);
    return P11().C_CreateObject(session, attributes, count, &handle);
}

// ---- Certificate ------------------------------------------------------------

void Certificate::SetPublicKeyHandle(CK_OBJECT_HANDLE h) {
    publicKeyHandle_ = h;
    // The flag is kept in step with the handle, because ReadKeyId chooses between the two halves
    // by the flag. Passing 0 takes the public half out of use again.
    hasPublicKey_ = h != 0 ? CK_TRUE : CK_FALSE;
}

void Certificate::SetPrivateKeyHandle(CK_OBJECT_HANDLE h) {
    privateKeyHandle_ = h;
    hasPrivateKey_ = h != 0 ? CK_TRUE : CK_FALSE;
}

// The pair's identifier, read from its public key object when it has one:
// that object is visible in any login state, while the private one is
// hidden until the user logs in (an import ends with a logout).
bool Certificate::ReadKeyId(SecretBytes &id) {
    const CK_OBJECT_HANDLE key = hasPublicKey_ == CK_TRUE ? publicKeyHandle_ : privateKeyHandle_;
    CK_ATTRIBUTE read{CKA_ID, nullptr, 0};
    // With a null value pointer the token reports only the length. CK_UNAVAILABLE_INFORMATION in
    // place of a length must be caught here, as Resize would otherwise try to allocate that many
    // bytes.
    if (P11().C_GetAttributeValue(session, key, &read, 1) != CKR_OK || read.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return false;
    id.Resize(read.ulValueLen);
    // The buffer address is taken after Resize, which may move the storage. ulValueLen still holds
    // the length from the first call and now serves as the capacity.
    read.pValue = id.Data();
    return P11().C_GetAttributeValue(session, key, &read, 1) == CKR_OK;
}

// Looks for a stored certificate that carries the pair's identifier. It does not answer 0:
// NTE_EXISTS means found, with its object in handle, NTE_NOT_FOUND means the search ran and
// matched nothing, and other codes are failures.
SECURITY_STATUS Certificate::FindExisting() {
    if (library == nullptr || session == 0 || (publicKeyHandle_ == 0 && privateKeyHandle_ == 0))
        return NTE_INVALID_PARAMETER;
    SecretBytes id;
    if (!ReadKeyId(id))
        return NTE_INTERNAL_ERROR;
    const CK_BBOOL yes = CK_TRUE;
    const CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE search[] = {Attr(CKA_TOKEN, yes), Attr(CKA_CLASS, certificateClass), Attr(CKA_ID, id)};
    CK_ULONG count = 0;
    if (P11().C_FindObjectsInit(session, search, 3) != CKR_OK)
        return NTE_INTERNAL_ERROR;
    const CK_RV found = P11().C_FindObjects(session, &handle, 1, &count);
    // The search is closed even if fetching failed, since one left open would make the next
    // C_FindObjectsInit on this session fail. That is why the fetch result is kept and tested only
    // here.
    if (P11().C_FindObjectsFinal(session) != CKR_OK || found != CKR_OK)
        return NTE_INTERNAL_ERROR;
    return count > 0 ? NTE_EXISTS : NTE_NOT_FOUND;
}

// Decodes the certificate to get the name, serial number, issuer and subject the token wants as
// separate attributes, and stores them with the encoded bytes. At least one key handle must be set
// beforehand, as the identifier comes from that key.
SECURITY_STATUS Certificate::WriteToToken(const uint8_t *encoded, uint32_t length) {
    if (library == nullptr || session == 0)
        return NTE_INVALID_PARAMETER;
    const auto context = encoded != nullptr ? DecodeCertificate(encoded, length) : std::nullopt;
    // Covers both a null pointer and bytes that do not decode.
    if (!context)
        return NTE_FAIL;
    objectClass = CKO_CERTIFICATE;
    token = CK_TRUE;
    private_ = CK_FALSE;
    modifiable = CK_TRUE;
    extractable = CK_TRUE;
    // The display name as UTF-8, as every label goes to the token, with its
    // terminator.
    const std::string name = u16::ToUtf8(context->displayName);
    std::vector<char> label(name.begin(), name.end());
    label.push_back(0);
    SecretBytes id;
    // Taking the identifier from the key object is what pairs the two on the token; FindExisting
    // later searches by this same value.
    if (!ReadKeyId(id))
        return NTE_INTERNAL_ERROR;
    // Cryptoki expects the serial number as a complete DER INTEGER, so the tag and length are put
    // back around the content bytes.
    const std::vector<uint8_t> serial = DerInteger(context->serial);
    CK_ATTRIBUTE attributes[] = {
        Attr(CKA_CLASS, objectClass),
        Attr(CKA_TOKEN, token),
        Attr(CKA_LABEL, label.data(), label.size()),
        Attr(CKA_VALUE, encoded, length),
        Attr(CKA_PRIVATE, private_),
        Attr(CKA_MODIFIABLE, modifiable),
        Attr(CKA_EXTRACTABLE, extractable),
        Attr(CKA_ID, id),
        Attr(CKA_OBJECT_ID, id),
        Attr(CKA_ISSUER, context->issuer.data(), context->issuer.size()),
        Attr(CKA_SERIAL_NUMBER, serial.data(), serial.size()),
        Attr(CKA_SUBJECT, context->subject.data(), context->subject.size()),
    };
    // The attributes point at label, id, serial and the decoded context, all locals that last
    // until this call has returned.
    return P11().C_CreateObject(session, attributes, 12, &handle) == CKR_OK ? 0 : NTE_FAIL;
}

// ---- RSAPair -------------------------------------------------------------------

RSAPair::~RSAPair() { SecureZeroMemory(id, sizeof id); }

// Restores the defaults for a stored pair that can encrypt, verify, decrypt and sign. It also
// clears library and session, so these must be set after it; the key handles, the identifier and
// modulusBits are left as they were.
void RSAPair::Reset() {
    library = nullptr;
    session = 0;
    handle = 0;
    modifiable = CK_TRUE;
    private_ = CK_TRUE;
    token = CK_TRUE;
    extractable = CK_FALSE;
    sensitive = CK_FALSE;
    keyType = CKK_RSA;
    mechanism = CK_MECHANISM{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    derive = CK_FALSE;
    local = CK_TRUE;
    encrypt = CK_TRUE;
    verify = CK_TRUE;
    verifyRecover = CK_FALSE;
    wrap = CK_FALSE;
    decrypt = CK_TRUE;
    sign = CK_TRUE;
    signRecover = CK_FALSE;
    unwrap = CK_FALSE;
}

// The returned attributes point at this object's members and at label, so neither may be moved,
// changed or freed before the token has used them.
std::vector<CK_ATTRIBUTE> RSAPair::PublicTemplate(const char *label) {
    // Static, because the attributes still point here after the method has returned; a plain local
    // would be gone by then.
    static const CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    // The usual RSA public exponent 65537, highest byte first.
    static const uint8_t exponent[] = {0x01, 0x00, 0x01};
    // Copied to a member, not a local, for the same reason: its address outlives this method.
    bitsValue_ = modulusBits;
    std::vector<CK_ATTRIBUTE> attributes{
        Attr(CKA_CLASS, publicClass),     Attr(CKA_MODIFIABLE, modifiable),
        Attr(CKA_KEY_TYPE, keyType),      Attr(CKA_DERIVE, derive),
        Attr(CKA_LOCAL, local),           Attr(CKA_TOKEN, token),
        Attr(CKA_MODULUS, nullptr, bitsValue_ / 8), Attr(CKA_MODULUS_BITS, bitsValue_),
        Attr(CKA_PUBLIC_EXPONENT, exponent, sizeof exponent), Attr(CKA_ENCRYPT, encrypt),
        Attr(CKA_VERIFY, verify),         Attr(CKA_VERIFY_RECOVER, verifyRecover),
        Attr(CKA_WRAP, wrap),             Attr(CKA_ID, id, sizeof id),
    };
    // The length leaves out the terminating zero, so the token stores the characters alone.
    if (label != nullptr)
        attributes.push_back(Attr(CKA_LABEL, label, std::strlen(label)));
    return attributes;
}

// Counterpart of PublicTemplate, with the same lifetime rules. Both carry the same id and label,
// which lets the two halves be recognised as one key.
std::vector<CK_ATTRIBUTE> RSAPair::PrivateTemplate(const char *label) {
    static const CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    std::vector<CK_ATTRIBUTE> attributes{
        Attr(CKA_CLASS, privateClass),   Attr(CKA_MODIFIABLE, modifiable),
        Attr(CKA_PRIVATE, private_),     Attr(CKA_TOKEN, token),
        Attr(CKA_SENSITIVE, sensitive),  Attr(CKA_DERIVE, derive),
        Attr(CKA_LOCAL, local),          Attr(CKA_DECRYPT, decrypt),
        Attr(CKA_SIGN, sign),            Attr(CKA_SIGN_RECOVER, signRecover),
        Attr(CKA_UNWRAP, unwrap),        Attr(CKA_ID, id, sizeof id),
    };
    if (label != nullptr)
        attributes.push_back(Attr(CKA_LABEL, label, std::strlen(label)));
    return attributes;
}

SECURITY_STATUS RSAPair::GenerateKeyPair(const char *label) {
    if (session == 0 || library == nullptr)
        return NTE_INVALID_PARAMETER;
    // The identifier has to be drawn before the templates are used, since both point at id. If the
    // token cannot supply random bytes, no key is made.
    if (const CK_RV rv = P11().C_GenerateRandom(session, id, sizeof id); rv != CKR_OK)
        return CkrToSecurityStatus(rv);
    std::vector<CK_ATTRIBUTE> publicTemplate = PublicTemplate(label);
    std::vector<CK_ATTRIBUTE> privateTemplate = PrivateTemplate(label);
    // One call creates both halves and fills both handles, which the signing and encryption
    // methods need later.
    const CK_RV rv = P11().C_GenerateKeyPair(session, &mechanism, publicTemplate.data(), publicTemplate.size(),
                                             privateTemplate.data(), privateTemplate.size(), &publicKeyHandle,
                                             &privateKeyHandle);
    return CkrToSecurityStatus(rv);
}

// Must run before the caller sets library and session: Reset clears them, and GenerateKeyPair
// would then answer NTE_INVALID_PARAMETER. The settings below come after Reset because it would
// undo them.
void PrepareGeneration(RSAPair &pair, uint32_t modulusBits, bool persistent) {
    pair.Reset();
    pair.modulusBits = modulusBits;
    pair.SetToken(persistent);
    // The provider never reads the private parts back, and no logged-in
    // client of the token may read them either.
    pair.SetSensitive(true);
}

// Finds the pair stored under a name and loads its modulus, exponent and usage flags. Success is
// NTE_EXISTS, not 0. NTE_NOT_FOUND may still leave one handle set, when only one half is visible,
// so callers can look at the handles as well.
SECURITY_STATUS RSAPair::FindByLabel(const char16_t *label) {
    // The label a key of this name carries on the token. A name without
    // one names no key: it is never searched for.
    const std::optional<TokenLabel> text = LabelOf(label);
    if (session == 0 || library == nullptr || label == nullptr || !text)
        return NTE_INVALID_PARAMETER;
    // Cleared first, so that a search that fails or finds nothing cannot leave handles from an
    // earlier one.
    publicKeyHandle = privateKeyHandle = 0;
    labelTaken = false;
    std::vector<KeyObject> publics, privates;
    if (ReadTokenKeyObjects(P11(), session, publics, privates) != 0)
        return NTE_INTERNAL_ERROR;
    const ObjectBytes wanted(text->text.begin(), text->text.begin() + text->length);
    // Looks at the single objects before pairing, so labelTaken is set even when the label sits on
    // an object that does not lead to a usable key.
    for (const std::vector<KeyObject> *objects : {&publics, &privates})
        for (const KeyObject &object : *objects)
            labelTaken = labelTaken || object.label == wanted;
    // The result points into publics and privates, which must stay unchanged while keys is in use.
    // Whether private objects are visible at all is passed along for the pairing.
    const std::vector<FoundKey> keys = PairKeyObjects(publics, privates, ShowsPrivateObjects(P11(), session));
    const FoundKey *named = nullptr;
    for (const FoundKey &key : keys) {
        // The first match is kept unless a later one is a whole pair and the kept one is not. With
        // a half, a whole pair and another whole pair of the same name, the second is chosen.
        if (LabelledHalf(key).label == wanted && (named == nullptr || (key.wholePair && !named->wholePair)))
            named = &key;
    }
    if (named == nullptr)
        return NTE_NOT_FOUND;
    publicKeyHandle = named->publicHalf != nullptr ? named->publicHalf->handle : 0;
    privateKeyHandle = named->privateHalf != nullptr ? named->privateHalf->handle : 0;
    // Each half found stays in its handle, so that a caller sees a key of
    // this name whose private half is hidden before a login.
    if (publicKeyHandle == 0 || privateKeyHandle == 0)
        return NTE_NOT_FOUND;
    CK_ULONG bits = 0;
    // The first read asks only for lengths, so the two buffers can be sized; the second fetches
    // the values into them.
    CK_ATTRIBUTE lengths[] = {{CKA_MODULUS, nullptr, 0}, {CKA_PUBLIC_EXPONENT, nullptr, 0}};
    if (P11().C_GetAttributeValue(session, publicKeyHandle, lengths, 2) != CKR_OK)
        return NTE_INTERNAL_ERROR;
    modulus.Resize(lengths[0].ulValueLen);
    publicExponent.Resize(lengths[1].ulValueLen);
    // Here the attributes serve as output: the token writes through the pointers that Attr made
    // from const references, so bits must be a variable that is not const.
    CK_ATTRIBUTE values[] = {Attr(CKA_MODULUS, modulus.Data(), modulus.Size()), Attr(CKA_MODULUS_BITS, bits),
                             Attr(CKA_PUBLIC_EXPONENT, publicExponent.Data(), publicExponent.Size())};
    if (P11().C_GetAttributeValue(session, publicKeyHandle, values, 3) != CKR_OK)
        return NTE_INTERNAL_ERROR;
    modulusBits = static_cast<uint32_t>(bits);
    // Overwrites the sign and decrypt defaults with what the private key on the token allows. This
    // read goes to the private handle, the one above to the public.
    CK_ATTRIBUTE usage[] = {Attr(CKA_SIGN, sign), Attr(CKA_DECRYPT, decrypt)};
    if (P11().C_GetAttributeValue(session, privateKeyHandle, usage, 2) != CKR_OK)
        return NTE_INTERNAL_ERROR;
    return NTE_EXISTS;
}

// Works out the output size without the token, rounding up to whole bytes: 2048 bits give 256,
// 1025 give 129. It answers false while the modulus length is unknown, and the caller then asks
// the token.
bool RSAPair::AnswerLengthFromModulus(uint32_t *outputLength) const {
    if (modulusBits == 0)
        return false;
    *outputLength = (modulusBits + 7) / 8;
    return true;
}

bool SignedDataForHash(const uint8_t *hash, uint32_t hashLength, std::vector<uint8_t> &data) {
    // A bare 32-byte hash gets its 19-byte prefix and becomes 51 bytes. The bare lengths 16, 20,
    // 32 and 64 do not occur among the pre-encoded ones, so the length alone settles the case.
    for (const DigestPrefix &d : kDigestPrefixes)
        if (d.hashLength == hashLength) {
            data.assign(d.prefix.begin(), d.prefix.end());
            data.insert(data.end(), hash, hash + hashLength);
            return true;
        }
    // Apart from 36, which is 16 + 20, these lengths are a prefix plus its hash: 18 + 16 = 34, 15
    // + 20 = 35, 19 + 32 = 51 and 19 + 64 = 83. Such input is already complete and is copied
    // unchanged.
    for (uint32_t length : kPreEncodedLengths)
        if (length == hashLength) {
            data.assign(hash, hash + hashLength);
            return true;
        }
    return false;
}

SECURITY_STATUS RSAPair::SignHash(const uint8_t *hash, uint32_t hashLength, uint8_t *signature,
                                  uint32_t *signatureLength) {
    if (session == 0 || privateKeyHandle == 0 || library == nullptr || hash == nullptr || signatureLength == nullptr)
        return NTE_INVALID_PARAMETER;
    std::vector<uint8_t> data;
    // Tested ahead of the length query, so an unsupported hash length is refused even when the
    // caller only asks for the signature size.
    if (!SignedDataForHash(hash, hashLength, data))
        return NTE_INVALID_PARAMETER;
    // Answered before C_SignInit, so a plain size query starts no operation on the session.
    if (signature == nullptr && AnswerLengthFromModulus(signatureLength))
        return 0;
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    SECURITY_STATUS status = 0;
    if (P11().C_SignInit(session, &rsa, privateKeyHandle) != CKR_OK) {
        status = NTE_INTERNAL_ERROR;
    } else {
        // RunOnePart may call the lambda twice, so it must not change what it captures; only the
        // output pointer and length differ between the calls.
        status = OnePartStatus(RunOnePart(
            [&](uint8_t *out, CK_ULONG *length) { return P11().C_Sign(session, data.data(), data.size(), out, length); },
            signature, signatureLength));
    }
    // Reached after a failed C_SignInit as well, so the data is wiped on both paths. It cannot be
    // empty here, as the shortest accepted form is 34 bytes.
    SecureZeroMemory(data.data(), data.size());
    return status;
}

SECURITY_STATUS RSAPair::VerifySignature(const uint8_t *hash, uint32_t hashLength, const uint8_t *signature,
                                         uint32_t signatureLength) {
    if (session == 0 || publicKeyHandle == 0 || library == nullptr || hash == nullptr || signature == nullptr)
        return NTE_INVALID_PARAMETER;
    std::vector<uint8_t> data;
    // Unlike SignHash, other lengths are not refused: the bytes are compared with the signature's
    // content as they stand, without a prefix.
    if (!SignedDataForHash(hash, hashLength, data))
        data.assign(hash, hash + hashLength);
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    if (P11().C_VerifyInit(session, &rsa, publicKeyHandle) != CKR_OK)
        return NTE_INTERNAL_ERROR;
    const CK_RV rv = P11().C_Verify(session, data.data(), data.size(), const_cast<uint8_t *>(signature),
                                    signatureLength);
    // A wrong signature and a token error both become NTE_FAIL here, while a failed C_VerifyInit
    // gives NTE_INTERNAL_ERROR.
    return rv == CKR_OK ? 0 : NTE_FAIL;
}

SECURITY_STATUS RSAPair::Encrypt(const uint8_t *input, uint32_t inputLength, uint8_t *output,
                                 uint32_t *outputLength) {
    if (session == 0 || publicKeyHandle == 0 || library == nullptr || input == nullptr || outputLength == nullptr)
        return NTE_INVALID_PARAMETER;
    // RSA output is as long as the modulus, so this answer is exact and needs no token call.
    if (output == nullptr && AnswerLengthFromModulus(outputLength))
        return 0;
    // This mechanism adds PKCS #1 v1.5 padding of at least 11 bytes, so a 2048-bit key takes at
    // most 245 bytes of input. Longer input is for the token to refuse and comes back as
    // NTE_INTERNAL_ERROR.
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    if (P11().C_EncryptInit(session, &rsa, publicKeyHandle) != CKR_OK)
        return NTE_INTERNAL_ERROR;
    return OnePartStatus(RunOnePart(
        [&](uint8_t *out, CK_ULONG *length) {
            // The cast is there because C_Encrypt declares its input pointer without const.
            return P11().C_Encrypt(session, const_cast<uint8_t *>(input), inputLength, out, length);
        },
        output, outputLength));
}

SECURITY_STATUS RSAPair::Decrypt(const uint8_t *input, uint32_t inputLength, uint8_t *output,
                                 uint32_t *outputLength) {
    if (session == 0 || privateKeyHandle == 0 || library == nullptr || input == nullptr || outputLength == nullptr)
        return NTE_INVALID_PARAMETER;
    // For decryption the modulus length is only an upper bound: the padding is removed, so the
    // real call reports a smaller length. Callers must use the length from that second call.
    if (output == nullptr && AnswerLengthFromModulus(outputLength))
        return 0;
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    // Refusals a caller can act on keep their own status: a key not permitted to decrypt, or a
    // handle that is no longer valid. Other failures to start are reported as internal.
    if (const CK_RV init = P11().C_DecryptInit(session, &rsa, privateKeyHandle); init != CKR_OK) {
        if (init == CKR_KEY_FUNCTION_NOT_PERMITTED)
            return NTE_PERM;
        if (init == CKR_OBJECT_HANDLE_INVALID || init == CKR_SESSION_HANDLE_INVALID)
            return NTE_INVALID_HANDLE;
        return NTE_INTERNAL_ERROR;
    }
    // With a short output buffer the plaintext goes through the scratch buffer of RunOnePart,
    // which wipes it; the caller sees NTE_BUFFER_TOO_SMALL and has to start the decryption again.
    return OnePartStatus(RunOnePart(
        [&](uint8_t *out, CK_ULONG *length) {
            return P11().C_Decrypt(session, const_cast<uint8_t *>(input), inputLength, out, length);
        },
        output, outputLength));
}

} // namespace ksp
