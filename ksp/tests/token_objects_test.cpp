// The token object classes on the software token, in the process (the
// provider's internals linked in): a pair made by pkcs11-tool is found by
// its label, signs a hash that OpenSSL verifies with the pair's public key,
// and encrypts for its own decryption.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include "KspRouter.h"
#include "ProcessObjects.h"
#include "TokenObjects.h"

using namespace router;

namespace {

// A fresh token for each test, on which pkcs11-tool and not the provider makes the pair, so
// finding it shows that the provider's classes read objects written by another program.
class TokenObjectsTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        // The order matters: the reader has to exist before its token is initialised, and the
        // token needs its PIN before the tool can log in with it. LoggedInSession uses the same
        // four digits, so the PIN changes in all three places together.
        AddReaders({{"Reader A", true}});
        InitializeToken("Reader A", "4321");
        Pkcs11Tool("Reader A", {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id", "01",
                                "--label", "made here", "--usage-sign", "--usage-decrypt"});
    }
};

// OpenSSL's verdict on an RSA PKCS #1 v1.5 SHA-256 signature.
bool OpenSslVerifies(const ksp::RSAPair &pair, const uint8_t *hash, const std::vector<uint8_t> &signature) {
    BIGNUM *n = BN_bin2bn(pair.modulus.Data(), static_cast<int>(pair.modulus.Size()), nullptr);
    BIGNUM *e = BN_bin2bn(pair.publicExponent.Data(), static_cast<int>(pair.publicExponent.Size()), nullptr);
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    // The builder keeps only a pointer to each number until OSSL_PARAM_BLD_to_param copies them
    // out, so n and e have to outlive that call and are freed at the end.
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX *fromData = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(fromData);
    EVP_PKEY_fromdata(fromData, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX *verify = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_verify_init(verify);
    EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING);
    // With the digest named, OpenSSL takes the 32 bytes as a finished SHA-256 hash and also checks
    // the digest info inside the padding. A signature over the bare hash, without that prefix,
    // would not pass.
    EVP_PKEY_CTX_set_signature_md(verify, EVP_sha256());
    // Zero means a signature that does not match and a negative value an error; comparing with 1
    // turns both into false.
    const bool ok = EVP_PKEY_verify(verify, signature.data(), signature.size(), hash, SHA256_DIGEST_LENGTH) == 1;
    EVP_PKEY_CTX_free(verify);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(fromData);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);
    return ok;
}

// A session on the one slot, logged in as the user.
CK_SESSION_HANDLE LoggedInSession(CK_FUNCTION_LIST &p11) {
    CK_SLOT_ID slot = 0;
    // On input the room in the list, on output the number of slots. With a second token present
    // the call would report a buffer too small, so the expectation also holds the setup to one
    // slot.
    CK_ULONG count = 1;
    CK_SESSION_HANDLE session = 0;
    CK_UTF8CHAR pin[] = {'4', '3', '2', '1'};
    EXPECT_EQ(p11.C_GetSlotList(CK_TRUE, &slot, &count), CKR_OK);
    EXPECT_EQ(p11.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    // The PIN is passed with its length, 4, and has no terminator. PKCS#11 shares the login among
    // the process's sessions on that token, so a second call while one is logged in would fail.
    // The caller closes the session.
    EXPECT_EQ(p11.C_Login(session, CKU_USER, pin, 4), CKR_OK);
    return session;
}

} // namespace

TEST(SignedData, BareHashesGetTheirDigestInfoAndEncodedOnesPassAsTheyAre) {
    struct Case {
        uint32_t length;
        const char *prefix; // hex; "" for "as given", nullptr for refused
    };
    // The last lengths follow from the rows above: 35 is the 15-byte prefix of the 20-byte row
    // plus its hash, and 51 is 19 plus 32. Such input already carries its prefix and must not get
    // a second one.
    const Case cases[] = {
        {16, "3020300c06082a864886f70d020505000410"},
        {20, "3021300906052b0e03021a05000414"},
        {32, "3031300d060960864801650304020105000420"},
        {64, "3051300d060960864801650304020305000440"},
        {35, ""}, {36, ""}, {51, ""}, {48, nullptr}, {0, nullptr},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> hash(c.length, 0xAB);
        std::vector<uint8_t> data;
        const bool taken = ksp::SignedDataForHash(hash.data(), c.length, data);
        EXPECT_EQ(taken, c.prefix != nullptr) << c.length;
        if (!taken)
            continue;
        std::string hex;
        char two[3];
        // Only the bytes ahead of the hash are turned to hex: for the 32-byte row the data is 51
        // bytes long and i runs from 0 to 18. For a row passed as given the loop makes no round,
        // and the empty text shows that nothing was put in front.
        for (std::size_t i = 0; i + c.length < data.size(); ++i) {
            std::snprintf(two, sizeof two, "%02x", data[i]);
            hex += two;
        }
        EXPECT_EQ(hex, c.prefix) << c.length;
        EXPECT_TRUE(std::equal(hash.begin(), hash.end(), data.end() - c.length)) << c.length;
    }
}

TEST_F(TokenObjectsTest, PairIsFoundByLabelSignsAndDecrypts) {
    RunInChild([] {
        ksp::CryptokiLibrary &library = ksp::Process().library;
        ASSERT_TRUE(library.Ready());
        CK_FUNCTION_LIST &p11 = *library.Standard();
        const CK_SESSION_HANDLE session = LoggedInSession(p11);

        ksp::RSAPair found;
        // The pair does its work through the library and the session it is handed, so both are set
        // before the first search.
        found.SetLibrary(&library);
        found.SetSession(session);
        EXPECT_EQ(found.FindByLabel(u"no such key"), NTE_NOT_FOUND);
        // Here NTE_EXISTS is the successful answer. The search also fills in the handles and the
        // public parts, which the checks below and OpenSslVerifies rely on.
        ASSERT_EQ(found.FindByLabel(u"made here"), NTE_EXISTS);
        EXPECT_NE(found.publicKeyHandle, 0u);
        EXPECT_NE(found.privateKeyHandle, 0u);
        EXPECT_EQ(found.modulusBits, 1024u);
        EXPECT_EQ(found.modulus.Size(), 128u);

        uint8_t hash[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char *>("sign me"), 7, hash);
        uint32_t length = 0;
        // Without a buffer the call answers only the length, 128 bytes for a 1024-bit modulus. The
        // same variable then goes into the second call as the room available.
        ASSERT_EQ(found.SignHash(hash, sizeof hash, nullptr, &length), 0);
        EXPECT_EQ(length, 128u);
        std::vector<uint8_t> signature(length);
        ASSERT_EQ(found.SignHash(hash, sizeof hash, signature.data(), &length), 0);
        EXPECT_TRUE(OpenSslVerifies(found, hash, signature));
        EXPECT_EQ(found.VerifySignature(hash, sizeof hash, signature.data(), length), 0);
        // One flipped bit must give NTE_FAIL, which shows that the success just before came from a
        // real comparison.
        signature[5] ^= 1;
        EXPECT_EQ(found.VerifySignature(hash, sizeof hash, signature.data(), length), NTE_FAIL);
        // The buffer still has its full 128 bytes, so the refusal is about the hash length: 48 is
        // one of the lengths SignedDataForHash turns down.
        EXPECT_EQ(found.SignHash(hash, 48, signature.data(), &length), NTE_INVALID_PARAMETER);

        const uint8_t secret[] = {1, 2, 3, 4, 5};
        // A length query and a buffer too small leave no operation behind.
        uint32_t sealedLength = 0;
        ASSERT_EQ(found.Encrypt(secret, sizeof secret, nullptr, &sealedLength), 0);
        EXPECT_EQ(sealedLength, 128u);
        std::vector<uint8_t> sealed(sealedLength);
        // A variable of its own, so that sealedLength keeps its 128 for the real call. In PKCS#11
        // a session with an encryption still active refuses to begin another, so the success that
        // follows proves that nothing was left open.
        uint32_t tooSmall = 10;
        EXPECT_EQ(found.Encrypt(secret, sizeof secret, sealed.data(), &tooSmall), NTE_BUFFER_TOO_SMALL);
        ASSERT_EQ(found.Encrypt(secret, sizeof secret, sealed.data(), &sealedLength), 0);
        // Room for a whole block on input; on output the length of the plain text, 5, to which the
        // vector is cut before the comparison.
        uint32_t openedLength = 128;
        std::vector<uint8_t> opened(openedLength);
        ASSERT_EQ(found.Decrypt(sealed.data(), sealedLength, opened.data(), &openedLength), 0);
        opened.resize(openedLength);
        EXPECT_EQ(opened, std::vector<uint8_t>(std::begin(secret), std::end(secret)));

        // A modulus of a length the provider never offers is refused before
        // the library is called; one it offers goes on to the parts' checks.
        const std::pair<std::size_t, CK_RV> lengths[] = {
            {100, CKR_ARGUMENTS_BAD}, {576, CKR_ARGUMENTS_BAD}, {384, CKR_TEMPLATE_INCOMPLETE}};
        // Only the modulus is set, so even the accepted 384 bytes (3072 bits) end in an error and
        // no object is made. The two different codes tell which check stopped the call.
        for (const auto &[bytes, expected] : lengths) {
            ksp::PublicKey sized;
            sized.SetLibrary(&library);
            sized.SetSession(session);
            const std::vector<uint8_t> modulus(bytes, 0xC5);
            sized.SetModulus(modulus.data(), static_cast<uint32_t>(modulus.size()));
            EXPECT_EQ(sized.CreateOnToken(2, nullptr, 0), expected) << bytes * 8 << " bits";
        }
        p11.C_CloseSession(session);
    });
}

namespace {

// An attribute's one-byte or CK_ULONG value as the template carries it.
CK_ULONG ValueOf(const std::vector<CK_ATTRIBUTE> &t, CK_ATTRIBUTE_TYPE type) {
    // The length decides how the value is read: one byte as a CK_BBOOL, any other length as a
    // CK_ULONG. It is therefore not for identifiers or labels. The attribute holds just a pointer,
    // so the value behind it must still be alive.
    for (const CK_ATTRIBUTE &a : t)
        if (a.type == type)
            return a.ulValueLen == 1 ? *static_cast<const CK_BBOOL *>(a.pValue)
                                     : *static_cast<const CK_ULONG *>(a.pValue);
    ADD_FAILURE() << "no attribute 0x" << std::hex << type;
    // All bits set, a value none of the expectations below asks for, so a missing attribute fails
    // the comparison as well.
    return ~CK_ULONG{0};
}

// Keeps the template's order, so comparing the result with a list pins the sequence as well as the
// set of attributes.
std::vector<CK_ATTRIBUTE_TYPE> TypesOf(const std::vector<CK_ATTRIBUTE> &t) {
    std::vector<CK_ATTRIBUTE_TYPE> types;
    for (const CK_ATTRIBUTE &a : t)
        types.push_back(a.type);
    return types;
}

} // namespace

// The templates the provider's key generation sends, as built: the private
// key stays sensitive (the provider never reads its parts back, and no
// logged-in client of the token may), and the rest is as the pair's
// defaults give it.
TEST(GenerationTemplates, AsTheProviderBuildsThem) {
    ksp::RSAPair pair;
    // The size becomes CKA_MODULUS_BITS, and the last argument decides CKA_TOKEN: true here for
    // objects that stay on the token, false below for session objects.
    ksp::PrepareGeneration(pair, 2048, true);
    const char label[] = "named";
    const auto pub = pair.PublicTemplate(label), priv = pair.PrivateTemplate(label);
    const std::vector<CK_ATTRIBUTE_TYPE> publicTypes{
        CKA_CLASS, CKA_MODIFIABLE, CKA_KEY_TYPE, CKA_DERIVE,          CKA_LOCAL, CKA_TOKEN, CKA_MODULUS, CKA_MODULUS_BITS,
        CKA_PUBLIC_EXPONENT, CKA_ENCRYPT, CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_WRAP, CKA_ID, CKA_LABEL};
    const std::vector<CK_ATTRIBUTE_TYPE> privateTypes{CKA_CLASS,  CKA_MODIFIABLE, CKA_PRIVATE, CKA_TOKEN, CKA_SENSITIVE,
                                                      CKA_DERIVE, CKA_LOCAL,      CKA_DECRYPT, CKA_SIGN,  CKA_SIGN_RECOVER,
                                                      CKA_UNWRAP, CKA_ID,         CKA_LABEL};
    EXPECT_EQ(TypesOf(pub), publicTypes);
    EXPECT_EQ(TypesOf(priv), privateTypes);
    struct Expected {
        CK_ATTRIBUTE_TYPE type;
        CK_ULONG value;
    };
    // The first element names its type because the braced list takes its element type from it; the
    // plain braces after it are then converted to Expected.
    for (const Expected e : {Expected{CKA_CLASS, CKO_PUBLIC_KEY}, {CKA_KEY_TYPE, CKK_RSA}, {CKA_TOKEN, CK_TRUE},
                             {CKA_MODULUS_BITS, 2048}, {CKA_ENCRYPT, CK_TRUE}, {CKA_VERIFY, CK_TRUE},
                             {CKA_VERIFY_RECOVER, CK_FALSE}, {CKA_WRAP, CK_FALSE}, {CKA_DERIVE, CK_FALSE}})
        EXPECT_EQ(ValueOf(pub, e.type), e.value) << "public 0x" << std::hex << e.type;
    for (const Expected e : {Expected{CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_PRIVATE, CK_TRUE}, {CKA_SENSITIVE, CK_TRUE},
                             {CKA_TOKEN, CK_TRUE}, {CKA_DECRYPT, CK_TRUE}, {CKA_SIGN, CK_TRUE},
                             {CKA_SIGN_RECOVER, CK_FALSE}, {CKA_UNWRAP, CK_FALSE}, {CKA_DERIVE, CK_FALSE}})
        EXPECT_EQ(ValueOf(priv, e.type), e.value) << "private 0x" << std::hex << e.type;
    // Index 13 is CKA_ID in the order checked above, so an attribute added before it moves this
    // index too.
    EXPECT_EQ(pub[13].ulValueLen, 20u) << "a 20-byte identifier";
    // The label comes last and counts the five letters of "named" without the terminator.
    EXPECT_EQ(pub.back().ulValueLen, 5u);

    // A key without a name: session objects, no label.
    ksp::RSAPair unnamed;
    ksp::PrepareGeneration(unnamed, 1024, false);
    // One attribute fewer than in the lists above, 14 for 15 and 12 for 13, because the label is
    // left out altogether and not sent empty.
    EXPECT_EQ(unnamed.PublicTemplate(nullptr).size(), 14u);
    EXPECT_EQ(unnamed.PrivateTemplate(nullptr).size(), 12u);
    EXPECT_EQ(ValueOf(unnamed.PrivateTemplate(nullptr), CKA_TOKEN), CK_FALSE);
    EXPECT_EQ(ValueOf(unnamed.PrivateTemplate(nullptr), CKA_SENSITIVE), CK_TRUE);
}

// The template test shows what is asked for; this one shows that the token enforces it, even
// towards a session logged in as the user.
TEST_F(TokenObjectsTest, AGeneratedPrivateKeyCannotBeReadBack) {
    RunInChild([] {
        ksp::CryptokiLibrary &library = ksp::Process().library;
        ASSERT_TRUE(library.Ready());
        CK_FUNCTION_LIST &p11 = *library.Standard();
        const CK_SESSION_HANDLE session = LoggedInSession(p11);
        ksp::RSAPair pair;
        // With false the pair consists of session objects, which the token destroys when the
        // session closes, so the test leaves no key behind.
        ksp::PrepareGeneration(pair, 1024, false);
        pair.SetLibrary(&library);
        pair.SetSession(session);
        ASSERT_EQ(pair.GenerateKeyPair(nullptr), 0);
        // Starts as the opposite of the expected value, so the check passes only if the token has
        // written the flag.
        CK_BBOOL sensitive = CK_FALSE;
        CK_ATTRIBUTE flag{CKA_SENSITIVE, &sensitive, 1};
        EXPECT_EQ(p11.C_GetAttributeValue(session, pair.privateKeyHandle, &flag, 1), CKR_OK);
        EXPECT_EQ(sensitive, CK_TRUE);
        // As long as the 1024-bit modulus, so the exponent would fit and the refusal cannot be due
        // to a short buffer.
        uint8_t exponent[128];
        CK_ATTRIBUTE secret{CKA_PRIVATE_EXPONENT, exponent, sizeof exponent};
        EXPECT_EQ(p11.C_GetAttributeValue(session, pair.privateKeyHandle, &secret, 1), CKR_ATTRIBUTE_SENSITIVE);
        p11.C_CloseSession(session);
    });
}
