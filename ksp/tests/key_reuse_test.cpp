// Keys made earlier, as an application meets them: a key made by one
// process and used by the next (two real processes on one token folder,
// the second not logged in yet), a name that an earlier process took, a
// name under which another client wrote objects of its own, the
// certificate set right after an import, a silent import, a replaced key
// whose old public half cannot be destroyed at once, and names that are no
// text (a lone UTF-16 surrogate) that never reach a key.
#include <cctype>

#include "KeyFixture.h"
#include "u16.h"

using namespace router;

namespace {

const Bytes kHash = Digest("SHA256", "made earlier");

class KeyReuseTest : public KeyTest {
protected:
    static std::size_t Count(const std::string &text, const std::string &what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // Makes an RSA key of this name in a process of its own, which then
    // ends; answers the key's public blob. With `drawnId` (hexadecimal
    // digits) the key gets that identifier instead of a drawn one.
    Bytes MakeKeyInAnotherProcess(const std::u16string &name, DWORD bits, const std::string &drawnId = "") {
        const std::string file = folder_ + "/public.blob";
        RunInChild([&] {
            if (!drawnId.empty())
                DrawFixedBytes(drawnId);
            Ksp k;
            Ksp::AnswerPinDialog();
            NCRYPT_KEY_HANDLE key = k.Create(name.c_str());
            ASSERT_EQ(k.t.SetKeyProperty(k.h, key, u"Length", reinterpret_cast<PBYTE>(&bits), 4, 0), 0);
            ASSERT_EQ(k.t.FinalizeKey(k.h, key, 0), 0);
            WriteBytes(file, k.Export(key));
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        });
        return ReadBytes(file);
    }
};

} // namespace

TEST_F(KeyReuseTest, AKeyMadeInOneProcessWorksInTheNext) {
    const Bytes made = MakeKeyInAnotherProcess(u"Shared", 2048);
    ASSERT_EQ(made.size(), 24u + 3 + 256);
    RunInChild([&] {
        Ksp k; // a new process: nobody has logged in
        NCRYPT_KEY_HANDLE key = 0;
        for (DWORD spec : {DWORD(AT_SIGNATURE), DWORD(AT_KEYEXCHANGE), DWORD(0), DWORD(AT_SIGNATURE | AT_KEYEXCHANGE)}) {
            ASSERT_EQ(k.t.OpenKey(k.h, &key, u"Shared", spec, 0), 0) << spec;
            EXPECT_EQ(k.Export(key), made) << spec;
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        }
        EXPECT_EQ(Ksp::DialogsShown(), 0) << "opening a key asks for no PIN";
        NCRYPT_KEY_HANDLE again = 0;
        EXPECT_EQ(k.t.CreatePersistedKey(k.h, &again, u"RSA", u"Shared", 0, 0), NTE_EXISTS);

        NCRYPT_KEY_HANDLE signing = 0, exchange = 0;
        ASSERT_EQ(k.t.OpenKey(k.h, &signing, u"Shared", AT_SIGNATURE, 0), 0);
        ASSERT_EQ(k.t.OpenKey(k.h, &exchange, u"Shared", 0, 0), 0);
        const Pkey pub = PublicKeyOfBlob(made);
        ASSERT_NE(pub, nullptr);
        Ksp::AnswerPinDialog();
        Bytes signature;
        ASSERT_EQ(k.Sign(signing, kHash, signature), 0);
        EXPECT_TRUE(VerifiesWithDigest(pub.get(), "SHA256", kHash, signature));
        const Bytes secret{'m', 'a', 'd', 'e', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r'};
        Bytes opened;
        ASSERT_EQ(k.Crypt(false, exchange, EncryptPkcs1(pub.get(), secret), opened), 0);
        EXPECT_EQ(opened, secret);
        EXPECT_EQ(Ksp::DialogsShown(), 1);
        EXPECT_EQ(k.t.CreatePersistedKey(k.h, &again, u"RSA", u"Shared", 0, 0), NTE_EXISTS);

        Bytes certificate = CertificateFor(pub.get(), "Holder of Shared");
        ASSERT_EQ(k.t.SetKeyProperty(k.h, exchange, u"SmartCardKeyCertificate", certificate.data(),
                                     static_cast<DWORD>(certificate.size()), 0),
                  0);
        // The certificate carries the pair's identifier.
        const std::string listed = ListObjects();
        EXPECT_EQ(Count(listed, "label:      Holder of Shared"), 1u) << listed;
        const std::size_t id = listed.find("ID:", listed.find("Certificate Object"));
        ASSERT_NE(id, std::string::npos) << listed;
        const std::string idLine = listed.substr(id, listed.find('\n', id) - id);
        EXPECT_EQ(Count(listed, idLine), 3u) << listed;

        EXPECT_EQ(k.t.DeleteKey(k.h, signing, 0), 0);
        EXPECT_EQ(k.t.FreeKey(k.h, exchange), 0);
    });
    // Both halves are gone, the private one included.
    const std::string listed = ListObjects();
    EXPECT_EQ(Count(listed, "Private Key Object"), 0u) << listed;
    EXPECT_EQ(Count(listed, "Public Key Object"), 0u) << listed;
}

TEST_F(KeyReuseTest, ANameAnEarlierProcessTookIsRefusedOrReplacedAsAsked) {
    const Bytes made = MakeKeyInAnotherProcess(u"Taken", 1024);
    RunInChild([&] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE key = 0;
        EXPECT_EQ(k.t.CreatePersistedKey(k.h, &key, u"RSA", u"Taken", 0, 0), NTE_EXISTS);
        // Made while logged out, the other process's key is seen at the
        // finalization's login too.
        NCRYPT_KEY_HANDLE unnamed = k.Create(nullptr);
        EXPECT_EQ(k.t.SetKeyProperty(k.h, unnamed, u"Name", reinterpret_cast<PBYTE>(const_cast<char16_t *>(u"Taken")),
                                     10, 0),
                  0);
        EXPECT_EQ(k.t.FinalizeKey(k.h, unnamed, 0), NTE_EXISTS);
        EXPECT_EQ(k.t.FreeKey(k.h, unnamed), 0);

        NCRYPT_KEY_HANDLE replacement = k.Create(u"Taken", NCRYPT_OVERWRITE_KEY_FLAG);
        ASSERT_EQ(k.t.FinalizeKey(k.h, replacement, 0), 0);
        EXPECT_NE(k.Export(replacement), made);
        ASSERT_EQ(k.t.OpenKey(k.h, &key, u"Taken", AT_SIGNATURE, 0), 0);
        EXPECT_EQ(k.Export(key), k.Export(replacement));
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        EXPECT_EQ(k.t.FreeKey(k.h, replacement), 0);
    });
    const std::string listed = ListObjects();
    EXPECT_EQ(Count(listed, "Private Key Object"), 1u) << "the old pair went, both halves: " << listed;
    EXPECT_EQ(Count(listed, "Public Key Object"), 1u) << listed;
}

TEST_F(KeyReuseTest, AReplacementDestroysTheWholeOldPairAndNothingAnotherClientWroteUnderTheName) {
    MakeKeyInAnotherProcess(u"X", 1024);
    const std::string der = folder_ + "/planted.der", made = folder_ + "/made.blob", idFile = folder_ + "/id";
    const Bytes plantedDer = PublicKeyDer(NewRsaKey(1024).get());
    ASSERT_FALSE(plantedDer.empty());
    WriteBytes(der, plantedDer);
    // The application replaces its key twice; before each replacement
    // another client writes a public key object under the name without a
    // login: first with no identifier, then under the identifier of the
    // application's pair, which anybody may read. After the first
    // replacement the token lists a planted object before the pair.
    std::string pairId;
    for (std::size_t planted = 1; planted <= 2; ++planted) {
        std::vector<std::string> write{"--write-object", der, "--type", "pubkey", "--label", "X"};
        if (!pairId.empty())
            write.insert(write.end(), {"--id", pairId});
        Pkcs11Tool(kKeyReader, write);
        RunInChild([&] {
            Ksp k; // not logged in yet: the finalization logs in
            NCRYPT_KEY_HANDLE key = k.Create(u"X", NCRYPT_OVERWRITE_KEY_FLAG);
            Ksp::AnswerPinDialog();
            ASSERT_EQ(k.t.FinalizeKey(k.h, key, 0), 0);
            WriteBytes(made, k.Export(key));
            NCRYPT_KEY_HANDLE opened = 0;
            ASSERT_EQ(k.t.OpenKey(k.h, &opened, u"X", 0, 0), 0);
            EXPECT_EQ(k.Export(opened), k.Export(key));
            Bytes hex; // in the small letters pkcs11-tool prints
            for (const char16_t c : HexIdOf(opened))
                hex.push_back(static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(c))));
            WriteBytes(idFile, hex);
            EXPECT_EQ(k.t.FreeKey(k.h, opened), 0);
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        });
        const Bytes newKey = ReadBytes(made), hexId = ReadBytes(idFile);
        ASSERT_FALSE(newKey.empty());
        pairId.assign(hexId.begin(), hexId.end());

        // One key pair is left, the new one, and every planted object.
        const std::string listed = ListObjects();
        EXPECT_EQ(Count(listed, "Private Key Object"), 1u) << listed;
        EXPECT_EQ(Count(listed, "Access:     local\n"), 1u) << "one public half the token generated" << listed;
        EXPECT_EQ(Count(listed, "ID:         " + pairId + "\n"), 2u) << listed;
        EXPECT_EQ(Count(listed, "Public Key Object"), 1 + planted) << listed;
        EXPECT_EQ(Count(listed, "Access:     none\n"), planted) << "the other client's objects" << listed;

        // The new key opens, before a login and after one, and what it
        // encrypts it decrypts.
        RunInChild([&] {
            Ksp k;
            const Bytes secret{'f', 'o', 'r', ' ', 'X'};
            for (const bool loggedIn : {false, true}) {
                NCRYPT_KEY_HANDLE key = 0;
                ASSERT_EQ(k.t.OpenKey(k.h, &key, u"X", 0, 0), 0);
                EXPECT_EQ(k.Export(key), newKey) << loggedIn;
                if (!loggedIn)
                    Ksp::AnswerPinDialog(); // encryption logs in too
                Bytes sealed, opened;
                ASSERT_EQ(k.Crypt(true, key, secret, sealed), 0);
                ASSERT_EQ(k.Crypt(false, key, sealed, opened), 0) << loggedIn;
                EXPECT_EQ(opened, secret);
                EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
            }
        });
    }
    // Without its pair the name is still taken by the objects written under it.
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(k.t.OpenKey(k.h, &key, u"X", AT_SIGNATURE, 0), 0);
        ASSERT_EQ(k.t.DeleteKey(k.h, key, 0), 0);
        EXPECT_EQ(k.t.CreatePersistedKey(k.h, &key, u"RSA", u"X", 0, 0), NTE_EXISTS);
    });
    const std::string listed = ListObjects();
    EXPECT_EQ(Count(listed, "Access:     none\n"), 2u) << listed;
    EXPECT_EQ(Count(listed, "Key Object"), 2u) << listed;
}

TEST_F(KeyReuseTest, AnImportedKeyTakesItsCertificateRightAfterTheImport) {
    RunInChild([this] {
        Ksp k;
        Ksp::AnswerPinDialog();
        const Pkey pair = NewRsaKey(1024);
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(Import(k, u"RSAPRIVATEBLOB", BlobOf(pair.get(), BCRYPT_RSAFULLPRIVATE_MAGIC), key), 0);
        ASSERT_EQ(JournalLines("C_Logout").size(), 1u) << "the import ends logged out";
        Bytes certificate = CertificateFor(pair.get(), "Imported Holder");
        EXPECT_EQ(k.t.SetKeyProperty(k.h, key, u"SmartCardKeyCertificate", certificate.data(),
                                     static_cast<DWORD>(certificate.size()), 0),
                  0);
        EXPECT_EQ(k.t.SetKeyProperty(k.h, key, u"SmartCardKeyCertificate", certificate.data(),
                                     static_cast<DWORD>(certificate.size()), 0),
                  NTE_EXISTS);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        EXPECT_EQ(Count(ListObjects(), "label:      Imported Holder"), 1u);
    });
}

TEST_F(KeyReuseTest, ASilentImportNeverShowsTheDialog) {
    RunInChild([] {
        Ksp k; // no PIN cached: a dialog would be needed
        const Pkey pair = NewRsaKey(1024);
        struct Case {
            const char16_t *type;
            uint32_t magic;
        };
        for (const Case c : {Case{u"RSAPRIVATEBLOB", BCRYPT_RSAFULLPRIVATE_MAGIC},
                             Case{u"RSAPUBLICBLOB", BCRYPT_RSAPUBLIC_MAGIC}}) {
            NameParams name({u"Quiet"});
            NCRYPT_KEY_HANDLE key = 0;
            EXPECT_EQ(Import(k, c.type, BlobOf(pair.get(), c.magic), key, &name.desc, NCRYPT_SILENT_FLAG),
                      NTE_SILENT_CONTEXT)
                << u16::ToUtf8(c.type);
            EXPECT_EQ(key, 0u);
        }
        EXPECT_EQ(Ksp::DialogsShown(), 0);
        EXPECT_TRUE(JournalLines("C_CreateObject").empty()) << "nothing was made";
    });
}

TEST_F(KeyReuseTest, AnOldPublicHalfThatCannotBeDestroyedGoesLaterAndTheNewKeyStays) {
    RunInChild([this] {
        Ksp k;
        Ksp::AnswerPinDialog();
        // The name is taken by a public key alone, then replaced.
        const Pkey other = NewRsaKey(1024);
        NameParams name({u"Lone"});
        NCRYPT_KEY_HANDLE old = 0;
        ASSERT_EQ(Import(k, u"RSAPUBLICBLOB", BlobOf(other.get(), BCRYPT_RSAPUBLIC_MAGIC), old, &name.desc), 0);
        NCRYPT_KEY_HANDLE again = 0;
        EXPECT_EQ(k.t.CreatePersistedKey(k.h, &again, u"RSA", u"Lone", 0, 0), NTE_EXISTS);
        NCRYPT_KEY_HANDLE replacement = k.Create(u"Lone", NCRYPT_OVERWRITE_KEY_FLAG);
        Token({"fail", "C_DestroyObject", "0x30", "1"});
        EXPECT_EQ(k.t.FinalizeKey(k.h, replacement, 0), 0) << "the new key is in place: the replacement happened";
        Bytes signature;
        EXPECT_EQ(k.Sign(replacement, kHash, signature), 0);
        // That call destroyed the old public half.
        const auto destroyed = JournalLines("C_DestroyObject");
        ASSERT_EQ(destroyed.size(), 2u);
        EXPECT_NE(destroyed[1].find("rv=0x00000000"), std::string::npos) << destroyed[1];
        EXPECT_EQ(Count(ListObjects(), "Public Key Object"), 1u);
        EXPECT_EQ(k.t.FreeKey(k.h, old), 0);
        EXPECT_EQ(k.t.FreeKey(k.h, replacement), 0);
    });
}

TEST_F(KeyReuseTest, KeyNamesReachTheTokenAsUtf8Labels) {
    MakeKeyInAnotherProcess(u"Schl\u00FCssel \u20AC", 1024);
    // As the token's standard client reads them.
    EXPECT_EQ(Count(ListObjects(), "label:      Schl\xC3\xBCssel \xE2\x82\xAC\n"), 2u) << ListObjects();
    RunInChild([] {
        Ksp k;
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(k.t.OpenKey(k.h, &key, u"Schl\u00FCssel \u20AC", AT_KEYEXCHANGE, 0), 0);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        EXPECT_EQ(k.t.CreatePersistedKey(k.h, &key, u"RSA", u"Schl\u00FCssel \u20AC", 0, 0), NTE_EXISTS);
    });
}

TEST_F(KeyReuseTest, NamesLongerThanALabelNeverReachTheKeyOfTheirFirst63Bytes) {
    // 31 two-byte letters and one more letter: 63 bytes, the whole label.
    const std::u16string taken = std::u16string(31, u'\u00E9') + u"a";
    // Its identifier is fixed: one drawn as E9 00 ... names the key "\u00E9",
    // which begins the longer names, and they would open it.
    const Bytes made = MakeKeyInAnotherProcess(taken, 1024, "3C8B0E5FD1A27496C3E80B5D17F2A6943E5B8C21");
    RunInChild([&] {
        Ksp k;
        Ksp::AnswerPinDialog();
        // Two names of 64 bytes whose first 63 are the taken name.
        for (const std::u16string& longer : {taken + u"b", taken + u"c"}) {
            NCRYPT_KEY_HANDLE key = 0;
            EXPECT_EQ(k.t.OpenKey(k.h, &key, longer.c_str(), 0, 0), NTE_BAD_KEYSET);
            for (DWORD flags : {DWORD(0), DWORD(NCRYPT_OVERWRITE_KEY_FLAG)})
                EXPECT_EQ(k.t.CreatePersistedKey(k.h, &key, u"RSA", longer.c_str(), 0, flags), NTE_INVALID_PARAMETER);
            NameParams name({longer});
            EXPECT_EQ(Import(k, u"RSAPUBLICBLOB", made, key, &name.desc), NTE_INVALID_PARAMETER);
            // Nor through the name property of a key that was to replace it.
            NCRYPT_KEY_HANDLE renamed = k.Create(taken.c_str(), NCRYPT_OVERWRITE_KEY_FLAG);
            EXPECT_EQ(k.t.SetKeyProperty(k.h, renamed, u"Name",
                                         reinterpret_cast<PBYTE>(const_cast<char16_t *>(longer.data())),
                                         static_cast<DWORD>(longer.size() * 2), 0),
                      0);
            EXPECT_EQ(k.t.FinalizeKey(k.h, renamed, 0), NTE_INVALID_PARAMETER);
            EXPECT_EQ(k.t.FreeKey(k.h, renamed), 0);
        }
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(k.t.OpenKey(k.h, &key, taken.c_str(), AT_SIGNATURE, 0), 0);
        EXPECT_EQ(k.Export(key), made) << "the key of that name is untouched";
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        EXPECT_TRUE(JournalLines("C_DestroyObject").empty());
    });
    const std::string listed = ListObjects();
    EXPECT_EQ(Count(listed, "Private Key Object"), 1u) << listed;
    EXPECT_EQ(Count(listed, "Public Key Object"), 1u) << listed;
}

TEST_F(KeyReuseTest, NamesWithALoneSurrogateAreRefusedAndNeverReachAKey) {
    // The key such a name would be written as if a lone surrogate became
    // U+FFFD, and a key of another client named by its identifier ABC.
    const Bytes made = MakeKeyInAnotherProcess(u"S\uFFFD", 1024);
    Pkcs11Tool(kKeyReader, {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id", "414243"});
    Token({"journal", "--clear"});
    RunInChild([&] {
        Ksp k;
        Ksp::AnswerPinDialog();
        const Pkey other = NewRsaKey(1024);
        const char16_t *const notText[] = {u"S\xDC00", u"S\xD800", u"S\xDC00\xD800", u"ABC\xD800"};
        for (const char16_t *name : notText) {
            std::string what;
            for (const char16_t *c = name; *c != 0; ++c)
                what += std::to_string(*c) + " ";
            NCRYPT_KEY_HANDLE key = 0;
            EXPECT_EQ(k.t.OpenKey(k.h, &key, name, 0, 0), NTE_BAD_KEYSET) << what;
            for (DWORD flags : {DWORD(0), DWORD(NCRYPT_OVERWRITE_KEY_FLAG)})
                EXPECT_EQ(k.t.CreatePersistedKey(k.h, &key, u"RSA", name, 0, flags), NTE_INVALID_PARAMETER) << what;
            NameParams param({name});
            EXPECT_EQ(Import(k, u"RSAPUBLICBLOB", made, key, &param.desc), NTE_INVALID_PARAMETER) << what;
            EXPECT_EQ(Import(k, u"RSAPRIVATEBLOB", BlobOf(other.get(), BCRYPT_RSAFULLPRIVATE_MAGIC), key, &param.desc),
                      NTE_INVALID_PARAMETER)
                << what;
            // Nor through the name property of a key that was to replace one.
            NCRYPT_KEY_HANDLE renamed = k.Create(u"S\uFFFD", NCRYPT_OVERWRITE_KEY_FLAG);
            EXPECT_EQ(k.t.SetKeyProperty(k.h, renamed, u"Name", reinterpret_cast<PBYTE>(const_cast<char16_t *>(name)),
                                         static_cast<DWORD>(u16::Length(name) * 2), 0),
                      0);
            EXPECT_EQ(k.t.FinalizeKey(k.h, renamed, 0), NTE_INVALID_PARAMETER) << what;
            EXPECT_EQ(k.t.FreeKey(k.h, renamed), 0);
        }
        EXPECT_TRUE(JournalLines("C_DestroyObject").empty());
        EXPECT_TRUE(JournalLines("C_GenerateKeyPair").empty());
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(k.t.OpenKey(k.h, &key, u"S\uFFFD", AT_SIGNATURE, 0), 0);
        EXPECT_EQ(k.Export(key), made) << "the key of U+FFFD is untouched";
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        ASSERT_EQ(k.t.OpenKey(k.h, &key, u"ABCD", 0, 0), 0) << "text that begins with a key's name still opens it";
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        // A surrogate pair is a character like any other.
        NCRYPT_KEY_HANDLE astral = k.Generate(u"S\U0001F511");
        ASSERT_EQ(k.t.OpenKey(k.h, &key, u"S\U0001F511", AT_SIGNATURE, 0), 0);
        EXPECT_EQ(k.Export(key), k.Export(astral));
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        EXPECT_EQ(k.t.FreeKey(k.h, astral), 0);
    });
    const std::string listed = ListObjects();
    EXPECT_EQ(Count(listed, "label:      S\xEF\xBF\xBD\n"), 2u) << listed;
    EXPECT_EQ(Count(listed, "label:      S\xF0\x9F\x94\x91\n"), 2u) << listed;
}

TEST_F(KeyReuseTest, TheEmptyNameNeverReachesAnotherClientsUnlabelledKey) {
    Pkcs11Tool(kKeyReader, {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id", "0A0B0C"});
    const std::string before = ListObjects();
    ASSERT_EQ(Count(before, "label:      \n"), 2u) << "both halves unlabelled: " << before;
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE key = 0;
        for (DWORD flags : {DWORD(0), DWORD(NCRYPT_OVERWRITE_KEY_FLAG)}) {
            key = 0;
            EXPECT_EQ(k.t.CreatePersistedKey(k.h, &key, u"RSA", u"", 0, flags), NTE_INVALID_PARAMETER);
            if (key != 0) { // what a caller would do next with a handle it got
                k.t.FinalizeKey(k.h, key, 0);
                k.t.FreeKey(k.h, key);
            }
        }
        NameParams empty({u""});
        EXPECT_EQ(Import(k, u"RSAPUBLICBLOB", BlobOf(NewRsaKey(1024).get(), BCRYPT_RSAPUBLIC_MAGIC), key, &empty.desc),
                  NTE_INVALID_PARAMETER);
        // Emptied through the name property after asking to replace.
        NCRYPT_KEY_HANDLE emptied = k.Create(u"Replace", NCRYPT_OVERWRITE_KEY_FLAG);
        char16_t nothing = 0;
        EXPECT_EQ(k.t.SetKeyProperty(k.h, emptied, u"Name", reinterpret_cast<PBYTE>(&nothing), 0, 0), 0);
        EXPECT_EQ(k.t.FinalizeKey(k.h, emptied, 0), NTE_INVALID_PARAMETER);
        EXPECT_EQ(k.t.FreeKey(k.h, emptied), 0);
        EXPECT_TRUE(JournalLines("C_DestroyObject").empty());
        // NULL still makes a key without a name, for the session only.
        NCRYPT_KEY_HANDLE unnamed = k.Generate(nullptr);
        EXPECT_NE(unnamed, 0u);
        EXPECT_EQ(k.t.FreeKey(k.h, unnamed), 0);
        ASSERT_EQ(k.t.OpenKey(k.h, &key, u"0A0B0C", AT_SIGNATURE, 0), 0) << "the other client's key";
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
    EXPECT_EQ(ListObjects(), before) << "the other client's key is as it was";
}
