// Certificates and PKCS#12 files, made with the openssl command line in a
// scratch folder for each run.

#include "Crypto.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

namespace softtoken::crypto {
namespace {

using namespace testing;

// Creates the keys and certificates once; each case then exports its own file.
class CryptoPkcs12Files : public ::testing::Test {
protected:
    // googletest calls this once, before the first case of the suite. The cases share the folder
    // and read the files made here, so a case that writes a file needs a name no other case uses.
    static void SetUpTestSuite()
    {
        // Held by pointer so that the folder lives exactly from here to TearDownTestSuite, not
        // until the statics are destroyed at exit.
        dir_ = new TempDir();
        // The order matters: ca.pem and ca.key must exist before user.csr can be signed, and a PEM
        // file before its DER copy. -nodes leaves the keys unencrypted, so later commands need no
        // passphrase. The serial number 0x1234AB is checked byte for byte in the first case, and
        // the 512-bit key is there to be refused for its size.
        const std::vector<std::vector<std::string>> commands = {
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
             "-subj", "/CN=Vexo Test CA/O=Vexo", "-days", "2", "-set_serial", "1"},
            {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "user.key", "-out", "user.csr",
             "-subj", "/CN=Alice Example/O=Vexo"},
            {"x509", "-req", "-in", "user.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-out", "user.pem",
             "-days", "2", "-set_serial", "0x1234AB"},
            {"x509", "-in", "user.pem", "-outform", "DER", "-out", "user.der"},
            {"x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der"},
            {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "ec.key"},
            {"req", "-x509", "-new", "-key", "ec.key", "-out", "ec.pem", "-subj", "/CN=EC", "-days", "2"},
            {"x509", "-in", "ec.pem", "-outform", "DER", "-out", "ec.der"},
            {"req", "-x509", "-newkey", "rsa:512", "-nodes", "-keyout", "small.key", "-out", "small.pem",
             "-subj", "/CN=Small", "-days", "2"},
        };
        for (const auto& command : commands) {
            const CommandResult result = runOpenssl(command, *dir_);
            // Stops at the first failure, since later commands read what earlier ones wrote.
            ASSERT_EQ(result.exitCode, 0) << command[0] << ": " << result.errors;
        }
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        // Cleared so that a repeated run in the same process starts from null again.
        dir_ = nullptr;
    }

    // Exports user.key and user.pem (and `extra` options) to `name`.
    static std::string exportFile(const std::string& name, const std::string& password,
                                  std::vector<std::string> extra = {})
    {
        // "pass:" tells openssl that the password itself follows; an empty password leaves just
        // the prefix, which still counts as a password given and asks for none.
        std::vector<std::string> args = {"pkcs12", "-export", "-inkey", "user.key", "-in", "user.pem",
                                         "-out", name, "-passout", "pass:" + password};
        args.insert(args.end(), extra.begin(), extra.end());
        const CommandResult result = runOpenssl(args, *dir_);
        // ASSERT_EQ returns without a value and so cannot stand in a function that returns a
        // string. After a failure the path is still returned, and the caller goes on with it.
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.errors;
        // The command gets the bare name, the caller the full path that readPkcs12 needs.
        return dir_->file(name);
    }

    static inline TempDir* dir_ = nullptr;
};

// The modulus, as the certificate itself states it.
Bytes certificateModulus(const Bytes& der)
{
    // d2i_X509 moves the pointer it is given past what it read, so it gets a copy.
    const unsigned char* cursor = der.data();
    X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    BIGNUM* n = nullptr;
    Bytes modulus;
    // The key still belongs to the certificate and is not freed here. As n is null, the call
    // allocates the number, which this function must free. A key without an "n", such as an EC
    // one, leaves the result empty.
    if (cert != nullptr && EVP_PKEY_get_bn_param(X509_get0_pubkey(cert), "n", &n) == 1) {
        // The length is that of the number without leading zeros: 256 bytes for a 2048-bit
        // modulus, where a DER INTEGER would take 257 to keep it positive.
        modulus.resize(BN_num_bytes(n));
        BN_bn2bin(n, modulus.data());
    }
    // Both free functions accept null, so a certificate that did not parse needs no path of its
    // own.
    BN_free(n);
    X509_free(cert);
    return modulus;
}

// Takes an encoded Name, as CKA_SUBJECT and CKA_ISSUER hold it, and returns its common name, or an
// empty string if it does not parse or has none.
std::string commonName(const Bytes& derName)
{
    const unsigned char* cursor = derName.data();
    X509_NAME* name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(derName.size()));
    // Zeroed, so that it reads as an empty string when nothing is written to it.
    char buffer[256] = {};
    if (name != nullptr)
        X509_NAME_get_text_by_NID(name, NID_commonName, buffer, sizeof buffer);
    X509_NAME_free(name);
    return buffer;
}

TEST_F(CryptoPkcs12Files, CertificateAttributesOfAKnownCertificate)
{
    const Bytes der = readFile(dir_->file("user.der"));
    AttributeMap attrs;
    ASSERT_EQ(certificateAttributes(der, attrs), CKR_OK);
    EXPECT_EQ(attrs.at(CKA_VALUE), der);
    EXPECT_EQ(ulongOf(attrs.at(CKA_CERTIFICATE_TYPE)), CKC_X_509);
    // Subject and issuer differ because the CA signed this certificate; a self-signed one would
    // not show the two swapped.
    EXPECT_EQ(commonName(attrs.at(CKA_SUBJECT)), "Alice Example");
    EXPECT_EQ(commonName(attrs.at(CKA_ISSUER)), "Vexo Test CA");
    // The serial number as a DER INTEGER: tag, length, value.
    EXPECT_EQ(attrs.at(CKA_SERIAL_NUMBER), (Bytes{0x02, 0x03, 0x12, 0x34, 0xAB}));
}

TEST_F(CryptoPkcs12Files, CertificateThatDoesNotParseIsRefused)
{
    const Bytes der = readFile(dir_->file("user.der"));
    // One byte short: the outer length now promises more than is there.
    Bytes truncated(der.begin(), der.end() - 1);
    Bytes trailing = der;
    // d2i_X509 alone would accept this and stop before the extra byte, so the refusal shows that
    // the whole input has to be used up.
    trailing.push_back(0);
    for (const Bytes& bad : {Bytes{}, bytesOf("not a certificate"), truncated, trailing,
                             readFile(dir_->file("user.pem"))}) {
        // New for each input, so the emptiness check below shows that the refused call left
        // nothing behind.
        AttributeMap attrs;
        EXPECT_EQ(certificateAttributes(bad, attrs), CKR_ATTRIBUTE_VALUE_INVALID) << bad.size();
        EXPECT_TRUE(attrs.empty());
    }
}

TEST_F(CryptoPkcs12Files, ReadsEveryProtectionScheme)
{
    struct Case {
        const char* name;
        std::string password;
        std::vector<std::string> options;
    };
    // RC2-40 is only in OpenSSL's legacy provider, hence -legacy. The UTF-8 password has
    // characters of two and three bytes, and its euro sign has no Latin-1 code, so a byte-by-byte
    // conversion would not open the file. Empty options leave the choice of ciphers to the
    // command.
    const Case cases[] = {
        {"aes.p12", "secret", {"-keypbe", "AES-256-CBC", "-certpbe", "AES-256-CBC", "-macalg", "sha256"}},
        {"des3.pfx", "secret",
         {"-legacy", "-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES", "-macalg", "sha1"}},
        {"rc2.pfx", "secret",
         {"-legacy", "-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-RC2-40", "-macalg", "sha1"}},
        {"utf8.p12", "p\xC3\xA4ss w\xC3\xB6rd \xE2\x82\xAC", {}},
        {"nopassword.p12", "", {}},
    };
    const Bytes der = readFile(dir_->file("user.der"));
    const Bytes modulus = certificateModulus(der);
    // Without this, an empty modulus could be compared with empty attributes and hashed into an
    // identifier that proves nothing.
    ASSERT_FALSE(modulus.empty());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = exportFile(c.name, c.password, c.options);
        Pkcs12Contents contents;
        // Must stop here on failure, as at() below throws for an attribute that was not filled in.
        ASSERT_EQ(readPkcs12(path, c.password, contents), CKR_OK);
        EXPECT_EQ(contents.certificate.at(CKA_VALUE), der);
        EXPECT_EQ(commonName(contents.certificate.at(CKA_SUBJECT)), "Alice Example");
        EXPECT_EQ(contents.certificate.count(CKA_LABEL), 0u); // no friendly name given
        EXPECT_EQ(contents.publicKey.at(CKA_MODULUS), modulus);
        EXPECT_EQ(contents.privateKey.at(CKA_MODULUS), modulus);
        EXPECT_EQ(ulongOf(contents.publicKey.at(CKA_MODULUS_BITS)), 2048u);
        // Only the holder's certificate was exported, and it must not turn up in its own chain.
        EXPECT_TRUE(contents.chain.empty());

        // The identifier is the SHA-1 of the modulus without a leading zero byte. The three
        // objects share it, which is how a certificate is matched to its key.
        const Bytes id = sha1(modulus);
        EXPECT_EQ(contents.certificate.at(CKA_ID), id);
        EXPECT_EQ(contents.privateKey.at(CKA_ID), id);
        EXPECT_EQ(contents.publicKey.at(CKA_ID), id);

        // The private key is the certificate's: what it signs, the certificate's key verifies.
        Bytes signature;
        ASSERT_EQ(sign(CKM_SHA256_RSA_PKCS, contents.privateKey, bytesOf(c.name), signature), CKR_OK);
        const unsigned char* cursor = der.data();
        X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
        EXPECT_TRUE(opensslVerifies(X509_get0_pubkey(cert), "SHA256", bytesOf(c.name), signature));
        X509_free(cert);
    }
}

TEST_F(CryptoPkcs12Files, LegacyCiphersStayOutOfTheHostsOpenSslContext)
{
    const std::string path = exportFile("host.pfx", "secret", {"-legacy", "-certpbe", "PBE-SHA1-RC2-40"});
    Pkcs12Contents contents;
    // The read has to succeed first: had RC2 never been used, the missing cipher below would show
    // nothing.
    ASSERT_EQ(readPkcs12(path, "secret", contents), CKR_OK);
    // The engine loads the legacy provider into its own context only.
    EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    // The null context above is OpenSSL's default one, which the host shares. The check holds only
    // while nothing else in this process loads the legacy provider there.
    EXPECT_EQ(rc2, nullptr);
    EVP_CIPHER_free(rc2);
}

// The chain's certificates, an RSA and a P-256 one (a named curve, whose
// certificates are decoded), read in file order; without friendly names of
// their own they have no label, and the RSA one carries the identifier its
// key would take, not the holder's.
TEST_F(CryptoPkcs12Files, FriendlyNameAndChain)
{
    // A PEM file may hold several certificates one after the other, and -certfile adds them all.
    Bytes chain = readFile(dir_->file("ca.pem"));
    const Bytes ec = readFile(dir_->file("ec.pem"));
    chain.insert(chain.end(), ec.begin(), ec.end());
    writeFile(dir_->file("chain.pem"), chain);
    const std::string path = exportFile("chain.p12", "secret",
                                        {"-name", "Alice \xC3\xA9", "-certfile", dir_->file("chain.pem")});
    Pkcs12Contents contents;
    ASSERT_EQ(readPkcs12(path, "secret", contents), CKR_OK);
    // PKCS#12 stores a friendly name as a BMPString, so the accented letter comes back as its two
    // UTF-8 bytes only if the reader converts it.
    EXPECT_EQ(contents.certificate.at(CKA_LABEL), bytesOf("Alice \xC3\xA9"));
    EXPECT_EQ(contents.certificate.at(CKA_VALUE), readFile(dir_->file("user.der")));
    // Must stop on another size, since the elements are indexed below.
    ASSERT_EQ(contents.chain.size(), 2u);
    EXPECT_EQ(contents.chain[0].at(CKA_VALUE), readFile(dir_->file("ca.der")));
    EXPECT_EQ(commonName(contents.chain[0].at(CKA_SUBJECT)), "Vexo Test CA");
    EXPECT_EQ(ulongOf(contents.chain[0].at(CKA_CERTIFICATE_TYPE)), CKC_X_509);
    EXPECT_EQ(contents.chain[0].at(CKA_ID), sha1(certificateModulus(readFile(dir_->file("ca.der")))));
    EXPECT_EQ(contents.chain[0].count(CKA_LABEL), 0u);
    EXPECT_EQ(contents.chain[1].at(CKA_VALUE), readFile(dir_->file("ec.der")));
    // An EC key has no modulus to hash, so this asks only that an identifier is present (at()
    // throws if not) and is not the holder's.
    EXPECT_NE(contents.chain[1].at(CKA_ID), contents.certificate.at(CKA_ID));
}

TEST_F(CryptoPkcs12Files, WrongPasswordIsReportedAsSuch)
{
    // With -nomac there is no checksum to test the password against; a wrong one shows only when
    // the encrypted parts do not decrypt to something sound.
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"wrong-aes.p12", {}},
        {"wrong-legacy.pfx", {"-legacy"}},
        {"wrong-nomac.p12", {"-nomac"}},
    };
    for (const auto& c : cases) {
        const std::string path = exportFile(c.name, "right", c.options);
        // A prefix of the password and the password with a space added catch a comparison that
        // cuts or trims; the empty one must be reported like any other wrong password.
        for (const char* attempt : {"wrong", "", "righ", "right "}) {
            Pkcs12Contents contents;
            EXPECT_EQ(readPkcs12(path, attempt, contents), CKR_DATA_INVALID) << c.name << " '" << attempt << "'";
            EXPECT_TRUE(contents.privateKey.empty());
        }
    }
    // A non-ASCII password does not match its Latin-1 look-alike.
    const std::string path = exportFile("wrong-utf8.p12", "caf\xC3\xA9");
    Pkcs12Contents contents;
    // The file's password ends in the bytes C3 A9; the single byte E9 is the same letter in
    // Latin-1 and not valid UTF-8.
    EXPECT_EQ(readPkcs12(path, "caf\xE9", contents), CKR_DATA_INVALID);
}

TEST_F(CryptoPkcs12Files, FilesWithoutAUsableKeyAreRefused)
{
    writeFile(dir_->file("text.p12"), bytesOf("hello, this is not PKCS#12\n"));
    exportFile("nokeys.p12", "secret", {"-nokeys"});
    // A sound file with the right password, refused because its key is EC and not RSA.
    const CommandResult ec = runOpenssl({"pkcs12", "-export", "-inkey", "ec.key", "-in", "ec.pem",
                                         "-out", "ec.p12", "-passout", "pass:secret"},
                                        *dir_);
    ASSERT_EQ(ec.exitCode, 0) << ec.errors;

    // Damaged files whose optional parts OpenSSL leaves out: an outer
    // content without its bytes, and an inner safe (encrypted, or plain)
    // without its own. A part that is missing is a broken file, never a
    // wrong password.
    const Bytes noAuthSafeContent = {0x30, 0x10, 0x02, 0x01, 0x03, 0x30, 0x0B, 0x06, 0x09,
                                     0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    // Only the last byte of the content type differs between the two files: 0x06 for the encrypted
    // safe, 0x01 for the plain one.
    auto withEmptySafe = [](std::uint8_t safeType) {
        return Bytes{0x30, 0x23, 0x02, 0x01, 0x03, 0x30, 0x1E, 0x06, 0x09, 0x2A, 0x86, 0x48,
                     0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01, 0xA0, 0x11, 0x04, 0x0F, 0x30, 0x0D,
                     0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07,
                     safeType};
    };
    writeFile(dir_->file("no-content.p12"), noAuthSafeContent);
    writeFile(dir_->file("empty-encrypted-safe.p12"), withEmptySafe(0x06));
    writeFile(dir_->file("empty-data-safe.p12"), withEmptySafe(0x01));
    exportFile("whole.p12", "secret", {});
    const Bytes whole = readFile(dir_->file("whole.p12"));
    // The first half of a file that is otherwise in order, so its outer length runs past the end.
    writeFile(dir_->file("truncated.p12"), Bytes(whole.begin(), whole.begin() + whole.size() / 2));

    for (const char* name : {"user.der", "text.p12", "missing.p12", "nokeys.p12", "ec.p12", "",
                             "no-content.p12", "empty-encrypted-safe.p12", "empty-data-safe.p12",
                             "truncated.p12"}) {
        Pkcs12Contents contents;
        // The files exported here were made with this very password, so the answer must be about
        // the file and not CKR_DATA_INVALID, which would send the user to retype it.
        EXPECT_EQ(readPkcs12(dir_->file(name), "secret", contents), CKR_FUNCTION_FAILED) << name;
    }

    // An RSA key the token could never use.
    const CommandResult small = runOpenssl({"pkcs12", "-export", "-inkey", "small.key", "-in", "small.pem",
                                            "-out", "small.p12", "-passout", "pass:secret"},
                                           *dir_);
    ASSERT_EQ(small.exitCode, 0) << small.errors;
    Pkcs12Contents contents;
    // The file itself is sound, so the 512-bit key gets an answer of its own, apart from the
    // damaged files above.
    EXPECT_EQ(readPkcs12(dir_->file("small.p12"), "secret", contents), CKR_KEY_SIZE_RANGE);
}

} // namespace
} // namespace softtoken::crypto
