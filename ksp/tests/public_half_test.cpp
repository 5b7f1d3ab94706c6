// A key's public half is its own. Another client of the token, without a
// login, may rename or destroy the application's public key object and
// write one of its own under the old identifier and name, with the key's
// modulus and an exponent of its choosing; every such object is written
// here by pkcs11-tool, a program of its own. The application's key never
// exports, encrypts or verifies with the planted values: after a login its
// private key object speaks for it, and a public key object whose values
// no import would take is never used at all. A pair whose halves agree
// works as before.
#include "KeyFixture.h"
#include "u16.h"

using namespace router;

namespace {

const Bytes kHash = Digest("SHA256", "whose public half");
const Bytes kSecret{'o', 'n', 'l', 'y', ' ', 'm', 'i', 'n', 'e'};

// The exponent and modulus of a public blob.
Bytes ExponentOf(const Bytes &blob) { return Bytes(blob.begin() + 24, blob.begin() + 24 + blob[8]); }
Bytes ModulusOf(const Bytes &blob) { return Bytes(blob.begin() + 24 + blob[8], blob.end()); }

// A public blob of this modulus and exponent (big-endian, shortest form).
Bytes PublicBlob(const Bytes &modulus, const Bytes &exponent) {
    Bytes blob;
    const uint32_t header[] = {BCRYPT_RSAPUBLIC_MAGIC, static_cast<uint32_t>(modulus.size() * 8),
                               static_cast<uint32_t>(exponent.size()), static_cast<uint32_t>(modulus.size()), 0, 0};
    for (const uint32_t v : header)
        for (int i = 0; i < 4; ++i)
            blob.push_back(static_cast<uint8_t>(v >> (8 * i)));
    blob.insert(blob.end(), exponent.begin(), exponent.end());
    blob.insert(blob.end(), modulus.begin(), modulus.end());
    return blob;
}

// The block a PKCS #1 v1.5 SHA-256 signature of kHash opens to: with an
// exponent of 1 it is its own signature.
Bytes PaddedHash(std::size_t modulusBytes) {
    const Bytes prefix{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    Bytes block{0x00, 0x01};
    block.resize(modulusBytes - prefix.size() - kHash.size() - 1, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), prefix.begin(), prefix.end());
    block.insert(block.end(), kHash.begin(), kHash.end());
    return block;
}

enum class Origin { Generated, Imported, ImportedPublicAlone };
enum class Fate { Renamed, Destroyed };

class PublicHalfTest : public KeyTest {
protected:
    // Makes the key "App" in a process of its own, logged in, and answers
    // its public blob.
    Bytes MakeApplicationKey(Origin origin) {
        const std::string blobFile = folder_ + "/app.blob", idFile = folder_ + "/app.id";
        const Pkey imported = origin == Origin::Generated ? nullptr : NewRsaKey(1024);
        RunInChild([&] {
            Ksp k;
            Ksp::AnswerPinDialog();
            NCRYPT_KEY_HANDLE key = 0;
            if (origin == Origin::Generated) {
                key = k.Generate(u"App");
            } else {
                NameParams name({u"App"});
                const bool alone = origin == Origin::ImportedPublicAlone;
                ASSERT_EQ(Import(k, alone ? u"RSAPUBLICBLOB" : u"RSAPRIVATEBLOB",
                                 BlobOf(imported.get(), alone ? BCRYPT_RSAPUBLIC_MAGIC : BCRYPT_RSAFULLPRIVATE_MAGIC),
                                 key, &name.desc),
                          0);
            }
            WriteBytes(blobFile, k.Export(key));
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
            ASSERT_EQ(k.t.OpenKey(k.h, &key, u"App", 0, 0), 0); // an opened key shows its identifier
            const std::string hex = LowerHexIdOf(key);
            WriteBytes(idFile, Bytes(hex.begin(), hex.end()));
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        });
        const Bytes hex = ReadBytes(idFile);
        id_.assign(hex.begin(), hex.end());
        return ReadBytes(blobFile);
    }

    // Another client, without a login: the application's public key object
    // renamed (a new CKA_ID) or destroyed, and one of its own written under
    // the old identifier and name with these values.
    void Plant(Fate fate, const Bytes &publicBlob) {
        if (fate == Fate::Renamed)
            Pkcs11Tool(kKeyReader, {"--set-id", "0badbeef", "--id", id_, "--type", "pubkey"});
        else
            Pkcs11Tool(kKeyReader, {"--delete-object", "--id", id_, "--type", "pubkey"});
        const std::string der = folder_ + "/planted.der";
        const Pkey planted = PublicKeyOfBlob(publicBlob);
        ASSERT_NE(planted, nullptr);
        WriteBytes(der, PublicKeyDer(planted.get()));
        Pkcs11Tool(kKeyReader, {"--write-object", der, "--type", "pubkey", "--id", id_, "--label", "App"});
    }

    std::string id_; // the application's key's CKA_ID, hexadecimal
};

// A verification of the signature an exponent of 1 takes for kHash.
SECURITY_STATUS VerifyForged(Ksp &k, NCRYPT_PROV_HANDLE h, NCRYPT_KEY_HANDLE key, std::size_t modulusBytes) {
    Bytes hash = kHash, forged = PaddedHash(modulusBytes);
    return k.t.VerifySignature(h, key, nullptr, hash.data(), static_cast<DWORD>(hash.size()), forged.data(),
                               static_cast<DWORD>(forged.size()), 0);
}

SECURITY_STATUS Encrypt(Ksp &k, NCRYPT_PROV_HANDLE h, NCRYPT_KEY_HANDLE key, Bytes &sealed) {
    Bytes in = kSecret;
    sealed.assign(512, 0);
    DWORD size = 0;
    const SECURITY_STATUS s = k.t.Encrypt(h, key, in.data(), static_cast<DWORD>(in.size()), nullptr, sealed.data(),
                                          static_cast<DWORD>(sealed.size()), &size, 0);
    sealed.resize(s == 0 ? size : 0);
    return s;
}

struct Planting {
    Origin origin;
    Fate fate;
    uint8_t exponent;
};

class PlantedPublicHalf : public PublicHalfTest, public testing::WithParamInterface<Planting> {};

} // namespace

// After a login, on the provider handle that used the key before and on a
// new one: the key opens as its private key alone, which signs and
// decrypts, and it neither exports, encrypts nor verifies.
TEST_P(PlantedPublicHalf, NeverSpeaksForTheApplicationsKeyAfterALogin) {
    const Planting c = GetParam();
    const Bytes real = MakeApplicationKey(c.origin);
    const Pkey realKey = PublicKeyOfBlob(real);
    ASSERT_NE(realKey, nullptr);
    const Bytes plantedBlob = PublicBlob(ModulusOf(real), {c.exponent});
    RunInChild([&] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE key = 0;
        Bytes signature;
        // The application works with its key and opens it again logged in:
        // its handle's list holds the whole pair.
        ASSERT_EQ(k.t.OpenKey(k.h, &key, u"App", 0, 0), 0);
        ASSERT_EQ(k.Sign(key, kHash, signature), 0);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        ASSERT_EQ(k.t.OpenKey(k.h, &key, u"App", 0, 0), 0);
        EXPECT_EQ(k.Export(key), real);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);

        Plant(c.fate, plantedBlob);
        NCRYPT_PROV_HANDLE fresh = 0;
        ASSERT_EQ(OpenProvider(k.t, fresh), 0);
        for (const NCRYPT_PROV_HANDLE h : {k.h, fresh}) {
            const char *on = h == k.h ? "the same handle" : "a new handle";
            ASSERT_EQ(k.t.OpenKey(h, &key, u"App", 0, 0), 0) << on;
            DWORD size = 0;
            EXPECT_NE(k.t.ExportKey(h, key, 0, u"RSAPUBLICBLOB", nullptr, nullptr, 0, &size, 0), 0) << on;
            Bytes sealed;
            EXPECT_NE(Encrypt(k, h, key, sealed), 0) << on;
            EXPECT_NE(VerifyForged(k, h, key, ModulusOf(real).size()), 0) << on;
            // It is the application's private key.
            ASSERT_EQ(k.SignOn(h, key, kHash, signature), 0) << on;
            EXPECT_TRUE(VerifiesWithDigest(realKey.get(), "SHA256", kHash, signature)) << on;
            EXPECT_EQ(k.t.FreeKey(h, key), 0);
        }
        EXPECT_EQ(k.t.FreeProvider(fresh), 0);
    });
    EXPECT_NE(ListObjects().find("Access:     none"), std::string::npos) << "the planted object is on the token";
}

INSTANTIATE_TEST_SUITE_P(
    EveryPlanting, PlantedPublicHalf,
    testing::Values(Planting{Origin::Generated, Fate::Renamed, 1}, Planting{Origin::Generated, Fate::Renamed, 3},
                    Planting{Origin::Generated, Fate::Destroyed, 1}, Planting{Origin::Generated, Fate::Destroyed, 3},
                    Planting{Origin::Imported, Fate::Renamed, 1}, Planting{Origin::Imported, Fate::Renamed, 3},
                    Planting{Origin::Imported, Fate::Destroyed, 1}, Planting{Origin::Imported, Fate::Destroyed, 3}),
    [](const testing::TestParamInfo<Planting> &info) {
        const Planting &c = info.param;
        return std::string(c.origin == Origin::Generated ? "Generated" : "Imported") +
               (c.fate == Fate::Renamed ? "Renamed" : "Destroyed") + "Exponent" + std::to_string(c.exponent);
    });

// Opened before the login, while the token hides private key objects, the
// key is the planted object; the login of its first operation shows its
// private key object, which the planted one does not agree with, and the
// key is that private key alone from then on.
TEST_F(PublicHalfTest, APlantedObjectOpenedBeforeALoginIsDroppedAtTheLogin) {
    for (const Origin origin : {Origin::Generated, Origin::Imported}) {
        const Bytes real = MakeApplicationKey(origin);
        const Pkey realKey = PublicKeyOfBlob(real);
        ASSERT_NE(realKey, nullptr);
        Plant(Fate::Destroyed, PublicBlob(ModulusOf(real), {3}));
        RunInChild([&] {
            Ksp k; // nobody has logged in
            NCRYPT_KEY_HANDLE key = 0;
            ASSERT_EQ(k.t.OpenKey(k.h, &key, u"App", 0, 0), 0);
            Ksp::AnswerPinDialog();
            Bytes signature, sealed;
            ASSERT_EQ(k.Sign(key, kHash, signature), 0);
            EXPECT_TRUE(VerifiesWithDigest(realKey.get(), "SHA256", kHash, signature));
            DWORD size = 0;
            EXPECT_NE(k.t.ExportKey(k.h, key, 0, u"RSAPUBLICBLOB", nullptr, nullptr, 0, &size, 0), 0);
            EXPECT_NE(Encrypt(k, k.h, key, sealed), 0);
            EXPECT_NE(VerifyForged(k, k.h, key, ModulusOf(real).size()), 0);
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        });
        Pkcs11Tool(kKeyReader, {"--login", "--pin", "4321", "--delete-object", "--id", id_, "--type", "privkey"});
        Pkcs11Tool(kKeyReader, {"--delete-object", "--id", id_, "--type", "pubkey"});
    }
}

// A key that is a public key alone has no private key object to speak for
// it. A public key object whose values no import would take is refused as
// a bad key, before a login and after one, and never reaches the token's
// RSA operations.
TEST_F(PublicHalfTest, APublicKeyNoImportWouldTakeIsNeverUsed) {
    const Bytes real = MakeApplicationKey(Origin::ImportedPublicAlone);
    const Bytes modulus = ModulusOf(real);
    const struct {
        const char *what;
        Bytes planted;
    } cases[] = {
        {"exponent 1", PublicBlob(modulus, {1})},
        {"even exponent", PublicBlob(modulus, {0x01, 0x00, 0x00})},
        {"1000-bit modulus", BlobOf(NewRsaKey(1000).get(), BCRYPT_RSAPUBLIC_MAGIC)},
    };
    for (const auto &c : cases) {
        Plant(Fate::Destroyed, c.planted); // the object planted before goes in turn
        Token({"journal", "--clear"});
        RunInChild([&] {
            Ksp k;
            for (const bool loggedIn : {false, true}) {
                NCRYPT_KEY_HANDLE key = 0;
                ASSERT_EQ(k.t.OpenKey(k.h, &key, u"App", 0, 0), 0) << c.what;
                DWORD size = 0;
                EXPECT_EQ(k.t.ExportKey(k.h, key, 0, u"RSAPUBLICBLOB", nullptr, nullptr, 0, &size, 0), NTE_BAD_KEY)
                    << c.what;
                if (!loggedIn)
                    Ksp::AnswerPinDialog(); // encryption logs in
                Bytes sealed;
                EXPECT_EQ(Encrypt(k, k.h, key, sealed), NTE_BAD_KEY) << c.what;
                EXPECT_EQ(VerifyForged(k, k.h, key, modulus.size()), NTE_BAD_KEY) << c.what;
                EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
            }
        });
        EXPECT_TRUE(JournalLines("C_EncryptInit").empty()) << c.what;
        EXPECT_TRUE(JournalLines("C_VerifyInit").empty()) << c.what;
    }
}

// A pair whose public half agrees with its private key object in modulus
// and exponent opens and works before a login and after one, also when
// another client rewrote that half with the same values (an import stores
// the exponent in four bytes, a client's DER in three).
TEST_F(PublicHalfTest, APairWhosePublicHalfAgreesWorksBeforeAndAfterALogin) {
    struct Case {
        Origin origin;
        bool rewritten;
    };
    for (const Case c : {Case{Origin::Generated, false}, Case{Origin::Imported, false},
                         Case{Origin::Generated, true}, Case{Origin::Imported, true}}) {
        const Bytes real = MakeApplicationKey(c.origin);
        const Pkey realKey = PublicKeyOfBlob(real);
        ASSERT_NE(realKey, nullptr);
        if (c.rewritten)
            Plant(Fate::Destroyed, PublicBlob(ModulusOf(real), ExponentOf(real)));
        RunInChild([&] {
            Ksp k;
            for (const bool loggedIn : {false, true}) {
                NCRYPT_KEY_HANDLE key = 0;
                ASSERT_EQ(k.t.OpenKey(k.h, &key, u"App", 0, 0), 0) << loggedIn;
                EXPECT_EQ(k.Export(key), real) << loggedIn;
                if (!loggedIn)
                    Ksp::AnswerPinDialog(); // the first operation logs in
                Bytes signature, sealed, opened;
                ASSERT_EQ(k.Sign(key, kHash, signature), 0) << loggedIn;
                EXPECT_TRUE(VerifiesWithDigest(realKey.get(), "SHA256", kHash, signature));
                Bytes hash = kHash;
                EXPECT_EQ(k.t.VerifySignature(k.h, key, nullptr, hash.data(), static_cast<DWORD>(hash.size()),
                                              signature.data(), static_cast<DWORD>(signature.size()), 0),
                          0);
                EXPECT_NE(VerifyForged(k, k.h, key, ModulusOf(real).size()), 0);
                ASSERT_EQ(k.Crypt(true, key, kSecret, sealed), 0) << loggedIn;
                ASSERT_EQ(k.Crypt(false, key, sealed, opened), 0) << loggedIn;
                EXPECT_EQ(opened, kSecret);
                EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
            }
        });
        Pkcs11Tool(kKeyReader, {"--login", "--pin", "4321", "--delete-object", "--id", id_, "--type", "privkey"});
        Pkcs11Tool(kKeyReader, {"--delete-object", "--id", id_, "--type", "pubkey"});
    }
}
