// A key's life through the router on the software token: create, finalize
// (generation on the token), open after a new enumeration, delete; the
// refusals of CreatePersistedKey; a replaced key that survives a failed
// generation; and deletion before and after a login.
#include "KeyFixture.h"
#include "u16.h"

using namespace router;

namespace {

const Bytes kHash = Digest("SHA256", "lifecycle");

// The key the enumeration lists (exactly one is expected), opened with
// both of its objects.
NCRYPT_KEY_HANDLE OpenOnlyKey(Ksp &k) {
    const auto names = k.Enumerate();
    EXPECT_EQ(names.size(), 1u);
    NCRYPT_KEY_HANDLE key = 0;
    if (!names.empty()) {
        EXPECT_EQ(k.t.OpenKey(k.h, &key, names[0].c_str(), AT_KEYEXCHANGE | AT_SIGNATURE, 0), 0);
    }
    return key;
}

// A signature by the key that OpenSSL accepts with the key's exported
// public blob.
void ExpectSignsForOpenSsl(Ksp &k, NCRYPT_KEY_HANDLE key) {
    Bytes signature;
    ASSERT_EQ(k.Sign(key, kHash, signature), 0);
    const Pkey pub = PublicKeyOfBlob(k.Export(key));
    ASSERT_NE(pub, nullptr);
    EXPECT_TRUE(VerifiesWithDigest(pub.get(), "SHA256", kHash, signature));
}

} // namespace

TEST_F(KeyTest, GeneratedKeysAreListedByTheirIdentifierOpenedSignAndAreDeleted) {
    struct Case {
        DWORD length; // 0: the registry's Default Key Length (1024)
        DWORD expectedBits;
    };
    // The identifier the provider draws, fixed so that the key's name is
    // known: a drawn one begins with a zero byte once in 256 draws, and the
    // key is then named by the empty text, which its hexadecimal digits do
    // not reach.
    const std::string drawnId = "9C3E71A5D2480BF6E1973C5AA4D8106FB2C9E457";
    const Bytes idBytes = FromHex(drawnId);
    const std::u16string idName(idBytes.begin(), idBytes.end());
    for (const Case c : {Case{0, 1024}, Case{2048, 2048}}) {
        RunInChild([&] {
            DrawFixedBytes(drawnId);
            Ksp k;
            Ksp::AnswerPinDialog();
            NCRYPT_KEY_HANDLE key = k.Create(u"X");
            if (c.length != 0) {
                DWORD length = c.length;
                ASSERT_EQ(k.t.SetKeyProperty(k.h, key, u"Length", reinterpret_cast<PBYTE>(&length), 4, 0), 0);
            }
            ASSERT_EQ(k.t.FinalizeKey(k.h, key, 0), 0);
            EXPECT_EQ(k.t.FinalizeKey(k.h, key, 0), NTE_BAD_KEY_STATE);
            const Bytes blob = k.Export(key);
            EXPECT_EQ(blob.size(), 24u + 3 + c.expectedBits / 8) << "a generated key's exponent is 01 00 01";
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);

            // A new enumeration lists the key under its identifier, not "X".
            NCRYPT_KEY_HANDLE opened = OpenOnlyKey(k);
            ASSERT_NE(opened, 0u);
            EXPECT_EQ(std::u16string(ksp::AsKey(opened)->pszKeyName), idName);
            EXPECT_EQ(ksp::AsKey(opened)->cbKeyId, 20u);
            EXPECT_EQ(k.Export(opened), blob) << "the same key";
            EXPECT_EQ(HexIdOf(opened), u16::FromUtf8(drawnId));
            NCRYPT_KEY_HANDLE byHex = 0;
            ASSERT_EQ(k.t.OpenKey(k.h, &byHex, HexIdOf(opened).c_str(), AT_SIGNATURE, 0), 0);
            EXPECT_EQ(ksp::AsKey(byHex)->hPrivateKey, ksp::AsKey(opened)->hPrivateKey);
            EXPECT_EQ(k.t.FreeKey(k.h, byHex), 0);
            ExpectSignsForOpenSsl(k, opened);

            EXPECT_EQ(k.t.DeleteKey(k.h, opened, 0), 0);
            EXPECT_TRUE(k.Enumerate().empty());
        });
    }
    // The pair's objects carry the name as their label, on the token.
    const ProgramResult list = RunProgram({"pkcs11-tool", "--module", BinDir() + "/vexopkcs11.so", "--slot",
                                           SlotOf(kKeyReader).substr(5), "--list-objects"});
    EXPECT_EQ(list.output.find("label:      X"), std::string::npos) << "both keys were deleted: " << list.output;
}

TEST_F(KeyTest, AKeyWithoutANameLivesOnlyAsLongAsTheSession) {
    RunInChild([] {
        {
            Ksp k;
            Ksp::AnswerPinDialog();
            NCRYPT_KEY_HANDLE key = k.Generate(nullptr);
            ExpectSignsForOpenSsl(k, key);
            Bytes name(8);
            DWORD size = 0;
            EXPECT_EQ(k.t.GetKeyProperty(k.h, key, u"Name", name.data(), 8, &size, 0), NTE_NOT_SUPPORTED);
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        }
        Ksp again;
        EXPECT_TRUE(again.Enumerate().empty());
    });
}

TEST_F(KeyTest, CreatePersistedKeyRefusals) {
    RunInChild([] {
        Ksp k;
        NCRYPT_KEY_HANDLE key = 0;
        struct Case {
            const char16_t *alg;
            const char16_t *name;
            DWORD spec, flags;
            bool handle;
            SECURITY_STATUS expected;
        };
        // A name is the token label of its key: whole, so at most 63 bytes
        // of UTF-8, and never empty.
        const std::u16string name63(63, u'n'), name64(64, u'n'), accented64(32, u'\u00E9');
        const Case cases[] = {
            {u"rsa", u"A", 0, 0, true, NTE_NOT_SUPPORTED},
            {u"RSA", u"A", 3, 0, true, NTE_INVALID_PARAMETER},
            {u"RSA", u"A", 0, 0x1, true, NTE_BAD_FLAGS},
            {u"RSA", u"A", 0, 0, false, NTE_INVALID_PARAMETER},
            {nullptr, u"A", 0, 0, true, NTE_INVALID_PARAMETER},
            {u"RSA", name63.c_str(), 0, 0, true, 0},
            {u"RSA", name64.c_str(), 0, 0, true, NTE_INVALID_PARAMETER},
            {u"RSA", accented64.c_str(), 0, 0, true, NTE_INVALID_PARAMETER},
            {u"RSA", u"", 0, 0, true, NTE_INVALID_PARAMETER},
            {u"RSA", u"", 0, NCRYPT_OVERWRITE_KEY_FLAG, true, NTE_INVALID_PARAMETER},
            {u"rsa", u"", 0, 0, true, NTE_NOT_SUPPORTED}, // the earlier checks keep their codes
            {u"RSA", u"", 0, 0x1, true, NTE_BAD_FLAGS},
            {u"RSA", nullptr, 0, 0, true, 0}, // a key without a name
            {u"RSA", u"A", AT_SIGNATURE, NCRYPT_MACHINE_KEY_FLAG, true, 0},
        };
        for (const Case &c : cases) {
            key = 0;
            EXPECT_EQ(k.t.CreatePersistedKey(k.h, c.handle ? &key : nullptr, c.alg, c.name, c.spec, c.flags),
                      c.expected)
                << (c.name != nullptr ? u16::ToUtf8(c.name) : "NULL");
            EXPECT_EQ(key != 0, c.expected == 0);
            if (key != 0) {
                EXPECT_EQ(ksp::AsKey(key)->dwKeyLength, 1024u);
                EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
            }
        }
        // Default Key Length is required, as a REG_DWORD.
        DeleteRegValue(kProviderKey, u"Default Key Length");
        EXPECT_EQ(k.t.CreatePersistedKey(k.h, &key, u"RSA", u"A", 0, 0), NTE_INTERNAL_ERROR);
        SetRegString(kProviderKey, u"Default Key Length", u"1024");
        EXPECT_EQ(k.t.CreatePersistedKey(k.h, &key, u"RSA", u"A", 0, 0), NTE_INTERNAL_ERROR);
        EXPECT_TRUE(JournalLines("C_GenerateKeyPair").empty()) << "nothing is made before finalization";
    });
}

TEST_F(KeyTest, AReplacedKeySurvivesAFailedGenerationAndGoesOnlyAfterTheNewOneExists) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE old = k.Generate(u"X");
        const Bytes oldBlob = k.Export(old);
        NCRYPT_KEY_HANDLE again = 0;
        EXPECT_EQ(k.t.CreatePersistedKey(k.h, &again, u"RSA", u"X", 0, 0), NTE_EXISTS);

        NCRYPT_KEY_HANDLE replacement = k.Create(u"X", NCRYPT_OVERWRITE_KEY_FLAG);
        Token({"fail", "C_GenerateKeyPair", "0x30", "1"});
        EXPECT_EQ(k.t.FinalizeKey(k.h, replacement, 0), NTE_INTERNAL_ERROR);
        EXPECT_TRUE(JournalLines("C_DestroyObject").empty()) << "the old pair is kept";
        ExpectSignsForOpenSsl(k, old);

        Token({"journal", "--clear"});
        ASSERT_EQ(k.t.FinalizeKey(k.h, replacement, 0), 0);
        const auto journal = JournalText();
        const auto generated = journal.find("C_GenerateKeyPair"), destroyed = journal.find("C_DestroyObject");
        ASSERT_NE(destroyed, std::string::npos);
        EXPECT_LT(generated, destroyed) << "the new pair is made before the old one goes";
        EXPECT_EQ(JournalLines("C_DestroyObject").size(), 2u);
        EXPECT_NE(k.Export(replacement), oldBlob);
        Bytes signature;
        EXPECT_NE(k.Sign(old, kHash, signature), 0) << "the old objects are gone";
        EXPECT_EQ(k.Enumerate().size(), 1u);
        EXPECT_EQ(k.t.FreeKey(k.h, old), 0);
        EXPECT_EQ(k.t.FreeKey(k.h, replacement), 0);
    });
}

TEST_F(KeyTest, DeleteLogsInForThePrivateHalfAndKeepsTheHandleWhenItFails) {
    Pkcs11Tool(kKeyReader, {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id", "414243",
                            "--label", "pair"});
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE key = 0;
        Bytes signature;
        NCRYPT_KEY_HANDLE first = k.Create(u"Z");
        ASSERT_EQ(k.t.FinalizeKey(k.h, first, 0), 0); // logs in: the list now shows private keys
        ASSERT_EQ(k.t.OpenKey(k.h, &key, u"ABC", AT_SIGNATURE | AT_KEYEXCHANGE, 0), 0);
        // An import ends with a logout. A failed destroy keeps the handle.
        const Pkey other = NewRsaKey(1024);
        Bytes blob = BlobOf(other.get(), BCRYPT_RSAPUBLIC_MAGIC);
        NCRYPT_KEY_HANDLE imported = 0;
        ASSERT_EQ(k.t.ImportKey(k.h, 0, u"RSAPUBLICBLOB", nullptr, &imported, blob.data(),
                                static_cast<DWORD>(blob.size()), 0),
                  0);
        EXPECT_EQ(k.t.DeleteKey(k.h, key, 0x1), NTE_BAD_FLAGS);
        Token({"fail", "C_DestroyObject", "0x30", "1"});
        EXPECT_EQ(k.t.DeleteKey(k.h, key, 0), NTE_INTERNAL_ERROR);
        ASSERT_EQ(k.Sign(key, kHash, signature), 0) << "the key is whole";

        // Logged out again, the delete logs in (from the PIN cache) to
        // destroy the private half.
        EXPECT_EQ(k.t.FreeKey(k.h, imported), 0);
        ASSERT_EQ(k.t.ImportKey(k.h, 0, u"RSAPUBLICBLOB", nullptr, &imported, blob.data(),
                                static_cast<DWORD>(blob.size()), 0),
                  0);
        Token({"journal", "--clear"});
        EXPECT_EQ(k.t.DeleteKey(k.h, key, 0), 0);
        const auto destroyed = JournalLines("C_DestroyObject");
        ASSERT_EQ(destroyed.size(), 2u);
        for (const auto &line : destroyed)
            EXPECT_NE(line.find("rv=0x00000000"), std::string::npos) << line;
        EXPECT_EQ(JournalLines("C_TVL_Login").size(), 1u);
        EXPECT_EQ(k.Enumerate().size(), 1u) << "only the key Z is left";
        EXPECT_EQ(Ksp::DialogsShown(), 1);
        EXPECT_EQ(k.t.FreeKey(k.h, imported), 0);
        EXPECT_EQ(k.t.FreeKey(k.h, first), 0);
    });
}

TEST_F(KeyTest, FreeKeyNeverTouchesTheToken) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE prepared = k.Create(u"P");
        NCRYPT_KEY_HANDLE finished = k.Generate(u"F");
        Token({"journal", "--clear"});
        EXPECT_EQ(k.t.FreeKey(k.h, prepared), 0);
        EXPECT_EQ(k.t.FreeKey(k.h, finished), 0);
        EXPECT_EQ(JournalText(), "");
    });
}
