// C_TVL_LoadCert with PFX files made by the openssl command line in a temp folder.
#include "PfxFiles.h"
#include "TokenFixture.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace softtoken::testing {
namespace {

class PfxImportTest : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        work_ = makeTempFolder("vexotoken-pfx-");
        ASSERT_FALSE(work_.empty());
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", work_ + "/ca.key", "-out",
                 work_ + "/ca.pem", "-days", "2", "-subj", "/CN=Test CA"});
        openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", work_ + "/holder.key", "-out",
                 work_ + "/holder.csr", "-subj", "/CN=Holder"});
        openssl({"x509", "-req", "-in", work_ + "/holder.csr", "-CA", work_ + "/ca.pem", "-CAkey", work_ + "/ca.key",
                 "-CAcreateserial", "-days", "2", "-out", work_ + "/holder.pem"});
    }
    void TearDown() override {
        removeTree(work_);
        TokenTest::TearDown();
    }
    void openssl(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "openssl");
        const ProgramResult result = runProgram(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    // A PFX of the holder's key and certificate; `extra` picks the encryption.
    std::string makePfx(const std::string& name, const std::string& utf8Password, std::vector<std::string> extra) {
        std::vector<std::string> arguments{"pkcs12", "-export", "-inkey", work_ + "/holder.key", "-in",
                                           work_ + "/holder.pem", "-name", "Holder Key", "-out", work_ + "/" + name,
                                           "-passout", "pass:" + utf8Password};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        openssl(arguments);
        return work_ + "/" + name;
    }
    // Calls the vendor import with the caller's buffers: the path with doubled
    // backslashes in 1000 zeroed bytes, the password's bytes in 100.
    CK_RV load(CK_SESSION_HANDLE session, const std::string& path, const std::string& passwordBytes) {
        std::string doubled;
        for (char c : path) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
        CK_BYTE pathBuffer[TVL_PATH_BUFFER_SIZE] = {}, passwordBuffer[TVL_PASSWORD_BUFFER_SIZE] = {};
        std::memcpy(pathBuffer, doubled.data(), doubled.size());
        std::memcpy(passwordBuffer, passwordBytes.data(), passwordBytes.size());
        return tvl().C_TVL_LoadCert(session, pathBuffer, passwordBuffer, passwordBytes.size());
    }
    std::vector<CK_OBJECT_HANDLE> objectsOf(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls) {
        CK_ATTRIBUTE wanted{CKA_CLASS, &cls, sizeof cls};
        EXPECT_EQ(p11().C_FindObjectsInit(session, &wanted, 1), CKR_OK);
        CK_OBJECT_HANDLE handles[16];
        CK_ULONG found = 0;
        EXPECT_EQ(p11().C_FindObjects(session, handles, 16, &found), CKR_OK);
        EXPECT_EQ(p11().C_FindObjectsFinal(session), CKR_OK);
        return {handles, handles + found};
    }
    // Loads `path` with the password "secret" in a child process of its own,
    // on a fresh C_Initialize with the user logged in: a call that hangs there
    // is ended by the child's alarm, and told. Empty when the load answered
    // `expected`, left the file's three objects or (refused) none, and
    // C_Finalize then ended; else what went wrong.
    std::string loadInChild(CK_SLOT_ID slot, const std::string& path, CK_RV expected) {
        const int ended = runInChild([&] {
            if (p11().C_Initialize(nullptr) != CKR_OK) return 100;
            CK_SESSION_HANDLE session = 0;
            if (p11().C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK ||
                loginUser(session) != CKR_OK)
                return 101;
            const CK_RV rv = load(session, path, "secret");
            const std::size_t created = objectsOf(session, CKO_CERTIFICATE).size() +
                                        objectsOf(session, CKO_PRIVATE_KEY).size() +
                                        objectsOf(session, CKO_PUBLIC_KEY).size();
            if (p11().C_Finalize(nullptr) != CKR_OK) return 102;
            return rv == expected && created == (rv == CKR_OK ? 3u : 0u) ? 0 : 103;
        });
        if (ended == 0) return "";
        return ended == 128 + SIGALRM ? "the call hung" : "a wrong answer (" + std::to_string(ended) + ")";
    }
    // SHA-1 of the public point of the EC key in the PEM file `path`.
    static std::vector<CK_BYTE> sha1OfPublicPoint(const std::string& path) {
        std::vector<CK_BYTE> digest;
        FILE* file = std::fopen(path.c_str(), "r");
        EVP_PKEY* key = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
        if (file) std::fclose(file);
        unsigned char point[133];
        std::size_t length = 0;
        unsigned int size = 0;
        digest.resize(EVP_MAX_MD_SIZE);
        if (!key ||
            EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &length) != 1 ||
            EVP_Digest(point, length, digest.data(), &size, EVP_sha1(), nullptr) != 1)
            size = 0;
        EVP_PKEY_free(key);
        digest.resize(size);
        EXPECT_FALSE(digest.empty()) << "no public point in " << path;
        return digest;
    }
    static std::string hex(const std::vector<CK_BYTE>& value) {
        std::string text;
        char two[3];
        for (const CK_BYTE byte : value) {
            std::snprintf(two, sizeof two, "%02x", byte);
            text += two;
        }
        return text;
    }
    std::vector<CK_BYTE> attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE read{type, nullptr, 0};
        EXPECT_EQ(p11().C_GetAttributeValue(session, object, &read, 1), CKR_OK);
        std::vector<CK_BYTE> value(read.ulValueLen);
        read.pValue = value.data();
        EXPECT_EQ(p11().C_GetAttributeValue(session, object, &read, 1), CKR_OK);
        return value;
    }

    std::string work_;
};

TEST_F(PfxImportTest, ImportsEveryEncryptionWithMatchingIdsAndIndexes) {
    struct Case {
        const char* file;
        std::string utf8Password;
        std::string passedBytes; // one byte per character, as the utility passes them
        std::vector<std::string> extra;
        std::size_t certificates = 1; // the holder's first
    };
    const Case cases[] = {
        {"aes.p12", "secret", "secret", {}},
        {"des3.p12", "secret", "secret", {"-legacy", "-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES"}},
        {"rc2.p12", "secret", "secret", {"-legacy", "-keypbe", "PBE-SHA1-RC2-40", "-certpbe", "PBE-SHA1-RC2-40"}},
        {"latin.p12", "p\xC3\xA4ssw\xC3\xB6rd", "p\xE4ssw\xF6rd", {}},
        {"chain.p12", "secret", "secret", {"-certfile", work_ + "/ca.pem"}, 2},
        // The most careful tools' count, for the MAC, the certificates' safe and the key.
        {"careful.p12", "secret", "secret", {"-iter", "600000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = makePfx(c.file, c.utf8Password, c.extra);
        p11().C_CloseAllSessions(firstTokenSlot());
        const CK_SESSION_HANDLE session = readyUserSession();
        ASSERT_EQ(load(session, file, c.passedBytes), CKR_OK);
        const auto certificates = objectsOf(session, CKO_CERTIFICATE);
        const auto privateKeys = objectsOf(session, CKO_PRIVATE_KEY);
        const auto publicKeys = objectsOf(session, CKO_PUBLIC_KEY);
        ASSERT_EQ(certificates.size(), c.certificates);
        ASSERT_EQ(privateKeys.size(), 1u);
        ASSERT_EQ(publicKeys.size(), 1u);
        const auto id = attribute(session, certificates[0], CKA_ID);
        EXPECT_FALSE(id.empty());
        EXPECT_EQ(attribute(session, privateKeys[0], CKA_ID), id);
        EXPECT_EQ(attribute(session, publicKeys[0], CKA_ID), id);
        const auto index = attribute(session, privateKeys[0], TVL_CKA_KEY_INDEX);
        ASSERT_EQ(index.size(), 1u);
        EXPECT_EQ(attribute(session, publicKeys[0], TVL_CKA_KEY_INDEX), index);
        EXPECT_EQ(attribute(session, certificates[0], TVL_CKA_LOGON_DEFAULT), std::vector<CK_BYTE>{0});
        const auto label = attribute(session, certificates[0], CKA_LABEL);
        EXPECT_EQ(std::string(label.begin(), label.end()), "Holder Key");
        CK_BYTE pair = 0;
        EXPECT_EQ(tvl().C_TVL_FindPriPubKey(session, 0, index[0], &pair), CKR_OK);
        EXPECT_EQ(pair, index[0]);
    }
}

// A holder's RSA key whose certificate a P-256 CA signed, exported with the
// CA's certificate as the openssl command writes such a chain: both
// certificates go on the token. The CA's has its own friendly name as its
// label and the identifier of its own key (SHA-1 of its public point,
// worked out here from the CA's key), never the holder's; pkcs11-tool, in a
// process of its own, lists both and reads the holder's as OpenSSL made it.
TEST_F(PfxImportTest, AChainWithAP256CaPutsBothCertificatesOnTheToken) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             work_ + "/ecca.key", "-out", work_ + "/ecca.pem", "-days", "2", "-subj", "/CN=EC CA"});
    openssl({"x509", "-req", "-in", work_ + "/holder.csr", "-CA", work_ + "/ecca.pem", "-CAkey", work_ + "/ecca.key",
             "-CAcreateserial", "-days", "2", "-out", work_ + "/holder-ec.pem"});
    for (const char* name : {"holder-ec", "ecca"})
        openssl({"x509", "-in", work_ + "/" + name + ".pem", "-outform", "DER", "-out", work_ + "/" + name + ".der"});
    const std::string file = work_ + "/ec-chain.p12";
    openssl({"pkcs12", "-export", "-inkey", work_ + "/holder.key", "-in", work_ + "/holder-ec.pem", "-certfile",
             work_ + "/ecca.pem", "-name", "Holder Key", "-caname", "The EC CA", "-out", file, "-passout",
             "pass:secret"});

    const CK_SESSION_HANDLE session = readyUserSession();
    ASSERT_EQ(load(session, file, "secret"), CKR_OK);
    const auto privateKeys = objectsOf(session, CKO_PRIVATE_KEY);
    ASSERT_EQ(privateKeys.size(), 1u);
    const auto certificates = objectsOf(session, CKO_CERTIFICATE);
    ASSERT_EQ(certificates.size(), 2u);
    const std::string made = readFile(work_ + "/holder-ec.der"), ca = readFile(work_ + "/ecca.der");
    EXPECT_EQ(attribute(session, certificates[0], CKA_VALUE), bytes(made));
    EXPECT_EQ(attribute(session, certificates[0], CKA_ID), attribute(session, privateKeys[0], CKA_ID));
    EXPECT_EQ(attribute(session, certificates[1], CKA_VALUE), bytes(ca));
    EXPECT_EQ(attribute(session, certificates[1], CKA_LABEL), bytes("The EC CA"));
    const std::vector<CK_BYTE> caId = sha1OfPublicPoint(work_ + "/ecca.key");
    EXPECT_EQ(attribute(session, certificates[1], CKA_ID), caId);
    EXPECT_EQ(attribute(session, certificates[1], CKA_TOKEN), std::vector<CK_BYTE>{CK_TRUE});
    EXPECT_EQ(attribute(session, certificates[1], CKA_PRIVATE), std::vector<CK_BYTE>{CK_FALSE});

    ASSERT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    const ProgramResult listed =
        runProgram({"pkcs11-tool", "--module", programFolder() + "/vexopkcs11.so", "--list-objects", "--type", "cert"},
                   {"VEXOTOKEN_DIR=" + folder_});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    std::size_t listedCertificates = 0;
    for (std::size_t at = 0; (at = listed.output.find("Certificate Object", at)) != std::string::npos; ++at)
        ++listedCertificates;
    EXPECT_EQ(listedCertificates, 2u) << listed.output;
    EXPECT_NE(listed.output.find("CN=EC CA"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(hex(caId)), std::string::npos) << listed.output;
    const ProgramResult read = readWithPkcs11Tool("cert", "Holder Key");
    ASSERT_EQ(read.exitCode, 0) << read.output;
    EXPECT_EQ(read.output, made);
    ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
}

// Two holders' files with the same RSA CA store it once. Its identifier is
// the one the token gives its key when that is imported in turn: the CA's
// certificate would pair with it.
TEST_F(PfxImportTest, TheSameCaIsStoredOnceAndCarriesItsOwnKeysIdentifier) {
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", work_ + "/second.key", "-out", work_ + "/second.csr",
             "-subj", "/CN=Second Holder"});
    openssl({"x509", "-req", "-in", work_ + "/second.csr", "-CA", work_ + "/ca.pem", "-CAkey", work_ + "/ca.key",
             "-CAcreateserial", "-days", "2", "-out", work_ + "/second.pem"});
    openssl({"x509", "-in", work_ + "/ca.pem", "-outform", "DER", "-out", work_ + "/ca.der"});
    const std::string first = makePfx("first.p12", "secret", {"-certfile", work_ + "/ca.pem"});
    const std::string second = work_ + "/second.p12", caOwn = work_ + "/ca.p12";
    openssl({"pkcs12", "-export", "-inkey", work_ + "/second.key", "-in", work_ + "/second.pem", "-certfile",
             work_ + "/ca.pem", "-name", "Second Key", "-out", second, "-passout", "pass:secret"});
    openssl({"pkcs12", "-export", "-inkey", work_ + "/ca.key", "-in", work_ + "/ca.pem", "-name", "CA Key", "-out",
             caOwn, "-passout", "pass:secret"});

    const CK_SESSION_HANDLE session = readyUserSession();
    ASSERT_EQ(load(session, first, "secret"), CKR_OK);
    ASSERT_EQ(load(session, second, "secret"), CKR_OK);
    const std::vector<CK_BYTE> ca = bytes(readFile(work_ + "/ca.der"));
    std::vector<CK_OBJECT_HANDLE> caCopies;
    const auto certificates = objectsOf(session, CKO_CERTIFICATE);
    for (const CK_OBJECT_HANDLE certificate : certificates)
        if (attribute(session, certificate, CKA_VALUE) == ca) caCopies.push_back(certificate);
    EXPECT_EQ(certificates.size(), 3u);
    ASSERT_EQ(caCopies.size(), 1u);

    ASSERT_EQ(load(session, caOwn, "secret"), CKR_OK);
    const std::vector<CK_BYTE> label = bytes("CA Key");
    CK_ATTRIBUTE wanted[] = {{CKA_LABEL, const_cast<CK_BYTE*>(label.data()), label.size()}};
    ASSERT_EQ(p11().C_FindObjectsInit(session, wanted, 1), CKR_OK);
    CK_OBJECT_HANDLE caKeys[4];
    CK_ULONG found = 0;
    ASSERT_EQ(p11().C_FindObjects(session, caKeys, 4, &found), CKR_OK);
    ASSERT_EQ(p11().C_FindObjectsFinal(session), CKR_OK);
    ASSERT_EQ(found, 3u); // its key pair and certificate
    for (CK_ULONG i = 0; i < found; ++i)
        EXPECT_EQ(attribute(session, caKeys[i], CKA_ID), attribute(session, caCopies[0], CKA_ID));
}

// Everything a file brings enters the token in one change: with room for
// the holder's objects but not for its CA's certificate, the import is
// refused whole and the token keeps what it had.
TEST_F(PfxImportTest, AChainWithoutRoomStoresNothing) {
    const std::string plain = makePfx("plain.p12", "secret", {});
    const std::string chain = makePfx("chain.p12", "secret", {"-certfile", work_ + "/ca.pem"});
    const CK_SESSION_HANDLE session = readyUserSession();
    ASSERT_EQ(createDataObject(session), CKR_OK);
    const ProgramResult limited = vexotoken({"set-limits", "Vexo Virtual Reader 0", "--certificates", "1"});
    ASSERT_EQ(limited.exitCode, 0) << limited.output;

    EXPECT_EQ(load(session, chain, "secret"), CKR_DEVICE_MEMORY);
    EXPECT_EQ(objectsOf(session, CKO_DATA).size(), 1u);
    for (const CK_OBJECT_CLASS cls : {CKO_CERTIFICATE, CKO_PRIVATE_KEY, CKO_PUBLIC_KEY})
        EXPECT_TRUE(objectsOf(session, cls).empty()) << cls;
    // The holder's objects alone fit.
    EXPECT_EQ(load(session, plain, "secret"), CKR_OK);
    EXPECT_EQ(objectsOf(session, CKO_CERTIFICATE).size(), 1u);
}

TEST_F(PfxImportTest, RefusalsCreateNothing) {
    const std::string file = makePfx("plain.p12", "secret", {});
    const std::string notPfx = work_ + "/holder.pem";
    const CK_SESSION_HANDLE session = readyUserSession();
    EXPECT_EQ(load(session, file, "wrong"), CKR_DATA_INVALID);
    EXPECT_EQ(load(session, notPfx, "secret"), CKR_FUNCTION_FAILED);
    EXPECT_EQ(load(session, work_ + "/missing.p12", "secret"), CKR_FUNCTION_FAILED);
    EXPECT_TRUE(objectsOf(session, CKO_CERTIFICATE).empty());
    EXPECT_TRUE(objectsOf(session, CKO_PRIVATE_KEY).empty());

    // Full token: one key pair at most, the second import is refused whole.
    ASSERT_EQ(p11().C_CloseAllSessions(firstTokenSlot()), CKR_OK);
    InitSettings onePair;
    onePair.maxPairs = 1;
    ASSERT_EQ(initToken(firstTokenSlot(), onePair), CKR_OK);
    const CK_SESSION_HANDLE small = openSession(firstTokenSlot());
    ASSERT_EQ(loginUser(small), CKR_OK);
    ASSERT_EQ(load(small, file, "secret"), CKR_OK);
    EXPECT_EQ(load(small, file, "secret"), CKR_DEVICE_MEMORY);
    EXPECT_EQ(objectsOf(small, CKO_CERTIFICATE).size(), 1u);

    ASSERT_EQ(p11().C_Logout(small), CKR_OK);
    EXPECT_EQ(load(small, file, "secret"), CKR_USER_NOT_LOGGED_IN);
}

// Only a regular file is read, never blocking on what stands at the path and
// never more than a certificate bundle needs; a link to a PFX is followed.
TEST_F(PfxImportTest, OnlyRegularFilesOfABundlesSizeAreRead) {
    const std::string file = makePfx("plain.p12", "secret", {});
    ASSERT_EQ(::mkfifo((work_ + "/fifo.p12").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(file.c_str(), (work_ + "/link.p12").c_str()), 0);
    // A PFX with a huge tail: refused for its size, whatever it holds.
    std::filesystem::copy_file(file, work_ + "/huge.p12");
    std::filesystem::resize_file(work_ + "/huge.p12", (4u << 20) + 1);
    struct Case {
        const char* name;
        CK_RV expected;
    };
    const Case cases[] = {
        {"fifo.p12", CKR_FUNCTION_FAILED},
        {"", CKR_FUNCTION_FAILED}, // the folder itself
        {"huge.p12", CKR_FUNCTION_FAILED},
        {"link.p12", CKR_OK},
    };
    const CK_SLOT_ID slot = firstTokenSlot();
    ASSERT_EQ(initToken(slot, InitSettings{}), CKR_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadInChild(slot, work_ + "/" + c.name, c.expected), "");
    }
}

// Files whose stated iteration counts would hold the token for minutes, or
// pass the whole file's budget together, are refused as damaged before any
// derivation runs (PfxFiles.h: one that ran would end the child by its
// alarm, or find its part does not open), create nothing, and leave
// C_Finalize free to end at once.
TEST_F(PfxImportTest, CostlyFilesAreRefusedBeforeAnyDerivation) {
    pfx_files::PfxRecipe hugeMac, hugeKey, threeParts;
    hugeMac.macIterations = pfx_files::kHugeCount;
    hugeKey.keyIterations = pfx_files::kHugeCount;
    threeParts.macIterations = 999'999;
    threeParts.encryptedSafes = {999'999};
    threeParts.keyIterations = 999'999;
    threeParts.largestMadeCount = 2;
    const struct {
        const char* name;
        const pfx_files::PfxRecipe& recipe;
    } cases[] = {{"mac.p12", hugeMac}, {"key.p12", hugeKey}, {"three.p12", threeParts}};
    const CK_SLOT_ID slot = firstTokenSlot();
    ASSERT_EQ(initToken(slot, InitSettings{}), CKR_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = work_ + "/" + c.name;
        const pfx_files::Bytes file = pfx_files::makePfx(c.recipe);
        ASSERT_TRUE(std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size()));
        EXPECT_EQ(loadInChild(slot, path, CKR_FUNCTION_FAILED), "");
    }
}

TEST_F(PfxImportTest, PathsWithBackslashesAndLatin1Bytes) {
    const std::string folder = work_ + "/jos\xC3\xA9";
    std::filesystem::create_directory(folder);
    const std::string source = makePfx("p.p12", "secret", {});
    const std::string odd = folder + "/a\\b.p12";
    std::filesystem::copy_file(source, odd);
    const CK_SESSION_HANDLE session = readyUserSession();
    // UTF-8 as the file name encoding, and the same folder as Latin-1 bytes.
    ASSERT_EQ(load(session, odd, "secret"), CKR_OK);
    const std::string latin1 = work_ + "/jos\xE9/a\\b.p12";
    ASSERT_EQ(p11().C_CloseAllSessions(firstTokenSlot()), CKR_OK);
    const CK_SESSION_HANDLE again = readyUserSession();
    EXPECT_EQ(load(again, latin1, "secret"), CKR_OK);
    // A path that fills the buffer without its NUL is refused.
    CK_BYTE full[TVL_PATH_BUFFER_SIZE];
    std::memset(full, 'a', sizeof full);
    CK_BYTE password[] = "secret";
    EXPECT_EQ(tvl().C_TVL_LoadCert(again, full, password, 6), CKR_ARGUMENTS_BAD);
}

} // namespace
} // namespace softtoken::testing
