// The token key list through the router: keys made with pkcs11-tool and
// with the vendor's certificate import (the utility's import road), their
// names, the enumeration, and OpenKey by name, hexadecimal identifier and
// prefix; objects other clients write beside the application's keys.
#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <functional>

#include "DialogDriver.h"
#include "KeyFixture.h"
#include "KspRecords.h"
#include "KspRouter.h"
#include "LoginDialog.h"
#include "tvl_pkcs11.h"
#include "u16.h"

using namespace router;

namespace {

using Table = NCRYPT_KEY_STORAGE_FUNCTION_TABLE;

constexpr const char *kReader = "Reader A";

class KeyListTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        AddReaders({{kReader, true}});
        InitializeToken(kReader, "4321");
        slot_ = SlotOf(kReader).substr(5);
    }

    void MakeKey(const std::string &hexId, const std::string &label) {
        Pkcs11Tool(kReader, {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id", hexId, "--label", label});
    }

    // A PFX made with openssl, imported by the vendor's loader as the
    // utility imports one. The token names the key by the SHA-1 digest of
    // its modulus, so the key is a fixed one: a fresh key's digest begins
    // with a zero byte once in 256 draws and the key then has no name.
    void ImportPfx() {
        const std::string key = KSP_TEST_DATA_DIR "/imported_rsa1024.pem", cert = folder_ + "/c.pem",
                          pfx = folder_ + "/p.pfx";
        ASSERT_EQ(RunProgram({"openssl", "req", "-x509", "-key", key, "-set_serial", "1", "-out", cert, "-subj",
                              "/CN=Imported", "-days", "30"})
                      .exitCode,
                  0);
        ASSERT_EQ(RunProgram({"openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx, "-passout",
                              "pass:secret"})
                      .exitCode,
                  0);
        AsAnotherClient(true, [&](CK_FUNCTION_LIST &p11, CK_SESSION_HANDLE session) {
            auto *tvl = reinterpret_cast<CK_TVL_FUNCTION_LIST *>(&p11);
            std::string path = pfx, password = "secret";
            EXPECT_EQ(tvl->C_TVL_LoadCert(session, reinterpret_cast<CK_BYTE_PTR>(path.data()),
                                          reinterpret_cast<CK_BYTE_PTR>(password.data()), password.size()),
                      CKR_OK);
        });
    }

    // Runs `use` in a process of its own that loads the token's module as
    // another client does, with a read-write session on the reader's slot,
    // logged in when asked.
    void AsAnotherClient(bool login, const std::function<void(CK_FUNCTION_LIST &, CK_SESSION_HANDLE)> &use) {
        RunInChild([&] {
            void *module = dlopen((BinDir() + "/vexopkcs11.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(module, nullptr);
            CK_FUNCTION_LIST_PTR list = nullptr;
            reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))(&list);
            ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK);
            CK_SESSION_HANDLE session = 0;
            ASSERT_EQ(list->C_OpenSession(std::stoul(slot_), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                          &session),
                      CKR_OK);
            CK_UTF8CHAR pin[] = {'4', '3', '2', '1'};
            if (login) {
                ASSERT_EQ(list->C_Login(session, CKU_USER, pin, 4), CKR_OK);
            }
            use(*list, session);
            list->C_Finalize(nullptr);
        });
    }

    std::string slot_;
};

// Every name the enumeration hands out, freeing each block and the state.
std::vector<std::u16string> EnumerateAll(const Table &t, NCRYPT_PROV_HANDLE h) {
    std::vector<std::u16string> names;
    void *state = nullptr;
    NCryptKeyName *name = nullptr;
    SECURITY_STATUS s = 0;
    while ((s = t.EnumKeys(h, nullptr, &name, &state, 0)) == 0) {
        names.emplace_back(name->pszName);
        EXPECT_TRUE(u16::Equal(name->pszAlgid, u"RSA"));
        EXPECT_EQ(t.FreeBuffer(name), 0);
        name = nullptr;
    }
    EXPECT_EQ(s, NTE_NO_MORE_ITEMS);
    EXPECT_EQ(name, nullptr) << "the last step hands out no name";
    if (state != nullptr) {
        EXPECT_EQ(t.FreeBuffer(state), 0);
    }
    return names;
}

// What Opened answers when OpenKey fails: no key has this name.
constexpr const char16_t *kNone = u"<none>";

// The name of the key OpenKey opened for a request, or kNone when it failed.
std::u16string Opened(const Table &t, NCRYPT_PROV_HANDLE h, const char16_t *request, DWORD spec = 0) {
    NCRYPT_KEY_HANDLE key = 0;
    if (t.OpenKey(h, &key, request, spec, 0) != 0)
        return kNone;
    std::u16string name = ksp::AsKey(key)->pszKeyName;
    EXPECT_EQ(t.FreeKey(h, key), 0);
    return name;
}

} // namespace

TEST_F(KeyListTest, KeysAreNamedByTheirIdentifierAndOpenedByTheBestMatch) {
    MakeKey("4B6579", "first");    // "Key"
    MakeKey("4B657932", "second"); // "Key2"
    ImportPfx();
    MakeKey("004142", "nameless"); // its identifier begins with a zero byte: the empty name
    RunInChild([] {
        auto provider = Provider::Load();
        const Table &t = provider->Table();
        NCRYPT_PROV_HANDLE h = 0;
        ASSERT_EQ(OpenProvider(t, h), 0);
        LogIn(*provider, h);

        // The SHA-1 digest of the imported key's modulus, as
        // `openssl rsa -modulus` and `sha1sum` give it: its identifier.
        const char16_t *importedHex = u"9D5456DB02144028137F4429685B234721DDAF72";
        const Bytes digest = FromHex(u16::ToUtf8(importedHex));
        const std::u16string imported(digest.begin(), digest.end());
        EXPECT_EQ(EnumerateAll(t, h), (std::vector<std::u16string>{u"Key", u"Key2", imported, u""}));

        struct Case {
            std::u16string request;
            std::u16string opened;
        };
        const Case cases[] = {
            {u"Key", u"Key"},           {u"key", u"Key"},
            {u"Key2", u"Key2"},         {u"KEY2", u"Key2"},
            {u"Key2XYZ", u"Key2"},      {u"KeyXYZ", u"Key"},
            {u"4B657932", u"Key2"},     {u"4b6579", u"Key"},
            {u"Ke", kNone},             {u"4B65793", kNone},
            {u"Reader A\\Key2", u"Key2"}, {imported, imported},
            {importedHex, imported},    {u"", u""},
            // The name a key's maker gave it, its label.
            {u"first", u"Key"},         {u"second", u"Key2"},
            {u"nameless", u""},         {u"First", kNone},
        };
        for (const Case &c : cases)
            EXPECT_EQ(Opened(t, h, c.request.c_str(), AT_SIGNATURE | AT_KEYEXCHANGE), c.opened)
                << u16::ToUtf8(c.request);

        // The lookup writes each entry it compares.
        CapturedDebugLines();
        EXPECT_EQ(Opened(t, h, u"4B657932"), u"Key2");
        const auto lines = CapturedDebugLines();
        for (const char *line : {"Iteration: 0x00000000", "Compare name to: Key", "Iteration: 0x00000001",
                                 "Compare name to: Key2", "Iteration: 0x00000002",
                                 "Checking hex string equivalent of key name"})
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
        EXPECT_EQ(t.FreeProvider(h), 0);
    });
}

TEST_F(KeyListTest, BeforeLoginOnlyThePublicHalvesAreListedAndTheLoginShowsTheOthers) {
    MakeKey("41424344", "pair");
    RunInChild([] {
        auto provider = Provider::Load();
        const Table &t = provider->Table();
        NCRYPT_PROV_HANDLE h = 0;
        ASSERT_EQ(OpenProvider(t, h), 0);
        EXPECT_EQ(EnumerateAll(t, h), std::vector<std::u16string>{u"ABCD"});
        EXPECT_EQ(Opened(t, h, u"ABCD", AT_KEYEXCHANGE), u"ABCD");
        // The private half is hidden before the login: the key opens, and
        // the operation that needs the private half finds it after its login.
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(t.OpenKey(h, &key, u"ABCD", AT_SIGNATURE, 0), 0);
        EXPECT_EQ(ksp::AsKey(key)->hPrivateKey, 0u);
        EXPECT_EQ(dlg::driver::Records().size(), 0u) << "opening asks for no PIN";
        LogIn(*provider, h);
        std::vector<uint8_t> hash(32, 0x5A), signature(128);
        DWORD size = 0;
        EXPECT_EQ(t.SignHash(h, key, nullptr, hash.data(), 32, signature.data(), 128, &size, 0), 0);
        EXPECT_NE(ksp::AsKey(key)->hPrivateKey, 0u);
        EXPECT_EQ(t.FreeKey(h, key), 0);

        // The list read before the login is read again: the same handle now
        // lists the private half.
        ASSERT_EQ(t.OpenKey(h, &key, u"ABCD", AT_SIGNATURE, 0), 0);
        EXPECT_NE(ksp::AsKey(key)->hPrivateKey, 0u);
        EXPECT_EQ(t.FreeKey(h, key), 0);
        EXPECT_EQ(t.FreeProvider(h), 0);
    });
}

TEST_F(KeyListTest, EmptyTokenEnumeratesNothingAndHandsOutNoState) {
    RunInChild([] {
        auto provider = Provider::Load();
        const Table &t = provider->Table();
        NCRYPT_PROV_HANDLE h = 0;
        ASSERT_EQ(OpenProvider(t, h), 0);
        void *state = nullptr;
        NCryptKeyName *name = nullptr;
        EXPECT_EQ(t.EnumKeys(h, nullptr, &name, &state, 0), NTE_NO_MORE_ITEMS);
        EXPECT_EQ(state, nullptr);
        EXPECT_EQ(name, nullptr);
        NCRYPT_KEY_HANDLE key = 0;
        EXPECT_EQ(t.OpenKey(h, &key, u"Anything", 0, 0), NTE_BAD_KEYSET);
        EXPECT_EQ(key, 0u);
        EXPECT_EQ(t.FreeProvider(h), 0);
    });
}

TEST_F(KeyListTest, ASearchCountNoArrayCanHoldEndsTheListBuild) {
    MakeKey("4B6579", "first");
    RunInChild([] {
        setenv("KSP_WRAPPED_MODULE", (BinDir() + "/vexopkcs11.so").c_str(), 1);
        setenv("TOVRIK_PKCS11_MODULE", KSP_TEST_MODULE_DIR "/ksp_module_huge_count.so", 1);
        auto provider = Provider::Load();
        const Table &t = provider->Table();
        NCRYPT_PROV_HANDLE h = 0;
        ASSERT_EQ(OpenProvider(t, h), 0);
        EXPECT_EQ(EnumerateAll(t, h), std::vector<std::u16string>{u"Key"}) << "the module passes calls on";
        CapturedDebugLines();
        setenv("KSP_HUGE_COUNT", "1", 1);
        void *state = nullptr;
        NCryptKeyName *name = nullptr;
        EXPECT_EQ(t.EnumKeys(h, nullptr, &name, &state, 0), NTE_INTERNAL_ERROR);
        EXPECT_EQ(state, nullptr);
        const auto lines = CapturedDebugLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "NTE_INTERNAL_ERROR: Object memory allocation error"),
                  lines.end());
        unsetenv("KSP_HUGE_COUNT");
        EXPECT_EQ(t.FreeProvider(h), 0);
    });
}

TEST_F(KeyListTest, APublicKeyObjectWrittenUnderAKeysNameNeverTakesItFromTheApplicationsPair) {
    // The application makes "Victim" through the provider.
    const std::string victimFile = folder_ + "/victim.blob";
    RunInChild([&] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE key = k.Generate(u"Victim");
        WriteBytes(victimFile, k.Export(key));
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
    const Bytes victim = ReadBytes(victimFile);
    ASSERT_FALSE(victim.empty());

    // Another client writes its own public key under the name's bytes as
    // identifier, without a login.
    const Pkey planted = NewRsaKey(1024);
    const std::string der = folder_ + "/planted.der";
    const Bytes plantedDer = PublicKeyDer(planted.get());
    ASSERT_FALSE(plantedDer.empty());
    WriteBytes(der, plantedDer);
    Pkcs11Tool(kReader, {"--write-object", der, "--type", "pubkey", "--id", "56696374696D"});
    const std::string objects =
        RunProgram({"pkcs11-tool", "--module", BinDir() + "/vexopkcs11.so", "--slot", slot_, "--list-objects"}).output;
    ASSERT_NE(objects.find("ID:         56696374696d"), std::string::npos) << objects;

    // Opened before and after a login, with the list read before the open.
    for (const bool loginFirst : {false, true}) {
        RunInChild([&] {
            Ksp k;
            if (loginFirst)
                LogIn(*k.provider, k.h);
            EXPECT_EQ(k.Enumerate().size(), 2u);
            NCRYPT_KEY_HANDLE key = 0;
            ASSERT_EQ(k.t.OpenKey(k.h, &key, u"Victim", 0, 0), 0);
            EXPECT_EQ(k.Export(key), victim);
            const Bytes secret{'f', 'o', 'r', ' ', 'V', 'i', 'c', 't', 'i', 'm'};
            Bytes sealed, opened;
            if (!loginFirst)
                Ksp::AnswerPinDialog(); // every RSA operation logs in, encryption too
            ASSERT_EQ(k.Crypt(true, key, secret, sealed), 0);
            EXPECT_TRUE(DecryptPkcs1(planted.get(), sealed).empty()) << "the planted key cannot read it";
            ASSERT_EQ(k.Crypt(false, key, sealed, opened), 0);
            EXPECT_EQ(opened, secret);
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
            ASSERT_EQ(k.t.OpenKey(k.h, &key, u"Victim", 0, 0), 0);
            EXPECT_EQ(k.Export(key), victim) << "the list read again after the login";
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);

            // The planted key still opens by a name nothing else answers.
            ASSERT_EQ(k.t.OpenKey(k.h, &key, u"56696374696D", 0, 0), 0);
            const Pkey plantedKey = PublicKeyOfBlob(k.Export(key));
            ASSERT_NE(plantedKey, nullptr);
            EXPECT_EQ(EVP_PKEY_eq(plantedKey.get(), planted.get()), 1);
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        });
    }
}

TEST_F(KeyListTest, APublicHalfRelabelledByAnotherClientNeverTakesANameOnceLoggedIn) {
    // The application makes "Beta", then "Alpha"; another client, without
    // a login, gives Beta's public half, listed first, the label "Alpha"
    // (public objects are anyone's to change). The private halves keep
    // their labels.
    const std::string alphaFile = folder_ + "/alpha.blob";
    RunInChild([&] {
        Ksp k;
        Ksp::AnswerPinDialog();
        EXPECT_EQ(k.t.FreeKey(k.h, k.Generate(u"Beta")), 0);
        NCRYPT_KEY_HANDLE alpha = k.Generate(u"Alpha"); // the PIN is cached
        WriteBytes(alphaFile, k.Export(alpha));
        EXPECT_EQ(k.t.FreeKey(k.h, alpha), 0);
    });
    const Bytes alpha = ReadBytes(alphaFile);
    ASSERT_FALSE(alpha.empty());
    AsAnotherClient(false, [](CK_FUNCTION_LIST &p11, CK_SESSION_HANDLE session) {
        CK_OBJECT_CLASS objectClass = CKO_PUBLIC_KEY;
        char beta[] = "Beta", alphaLabel[] = "Alpha";
        CK_ATTRIBUTE find[] = {{CKA_CLASS, &objectClass, sizeof objectClass}, {CKA_LABEL, beta, 4}};
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG count = 0;
        ASSERT_EQ(p11.C_FindObjectsInit(session, find, 2), CKR_OK);
        ASSERT_EQ(p11.C_FindObjects(session, &object, 1, &count), CKR_OK);
        ASSERT_EQ(p11.C_FindObjectsFinal(session), CKR_OK);
        ASSERT_EQ(count, 1u);
        CK_ATTRIBUTE relabel[] = {{CKA_LABEL, alphaLabel, 5}};
        ASSERT_EQ(p11.C_SetAttributeValue(session, object, relabel, 1), CKR_OK);
    });

    // Read before the login and again after it, or only after it: "Alpha"
    // opens Alpha either way.
    for (const bool listBeforeLogin : {true, false}) {
        RunInChild([&] {
            Ksp k;
            if (listBeforeLogin) {
                EXPECT_EQ(k.Enumerate().size(), 2u);
            }
            LogIn(*k.provider, k.h);
            NCRYPT_KEY_HANDLE key = 0;
            ASSERT_EQ(k.t.OpenKey(k.h, &key, u"Alpha", 0, 0), 0);
            EXPECT_EQ(k.Export(key), alpha);
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        });
    }
}

TEST_F(KeyListTest, LongLabelsAndIdentifiersOfOtherClientsNeverHideTheOtherKeys) {
    // pkcs11-tool gives a generated key no identifier unless asked: this one
    // is named by its 250-byte label.
    const std::string label(250, 'L');
    Pkcs11Tool(kReader, {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--label", label});
    // An identifier of 250 bytes does not fit the list's identifier field:
    // that key is left out.
    AsAnotherClient(false, [](CK_FUNCTION_LIST &p11, CK_SESSION_HANDLE session) {
        const Pkey key = NewRsaKey(1024);
        Bytes blob = BlobOf(key.get(), BCRYPT_RSAPUBLIC_MAGIC); // exponent 01 00 01, then the modulus
        Bytes id(250, 0xAB);
        CK_OBJECT_CLASS objectClass = CKO_PUBLIC_KEY;
        CK_KEY_TYPE keyType = CKK_RSA;
        CK_BBOOL token = CK_TRUE;
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                     {CKA_KEY_TYPE, &keyType, sizeof keyType},
                                     {CKA_TOKEN, &token, sizeof token},
                                     {CKA_ID, id.data(), id.size()},
                                     {CKA_PUBLIC_EXPONENT, blob.data() + 24, 3},
                                     {CKA_MODULUS, blob.data() + 27, blob.size() - 27}};
        CK_OBJECT_HANDLE object = 0;
        EXPECT_EQ(p11.C_CreateObject(session, attributes, 6, &object), CKR_OK);
    });
    MakeKey("4B6579", "normal"); // listed after them
    RunInChild([&] {
        auto provider = Provider::Load();
        const Table &t = provider->Table();
        NCRYPT_PROV_HANDLE h = 0;
        ASSERT_EQ(OpenProvider(t, h), 0);
        const std::u16string longName(label.begin(), label.end());
        EXPECT_EQ(EnumerateAll(t, h), (std::vector<std::u16string>{longName, u"Key"}));
        EXPECT_EQ(Opened(t, h, u"Key", AT_KEYEXCHANGE), u"Key");
        EXPECT_EQ(Opened(t, h, longName.c_str(), AT_KEYEXCHANGE), longName);
        // Logged in, the private halves show; that of the key without an
        // identifier is listed on its own, as every such object is.
        LogIn(*provider, h);
        EXPECT_EQ(EnumerateAll(t, h), (std::vector<std::u16string>{longName, u"Key", longName}));
        EXPECT_EQ(Opened(t, h, u"Key", AT_SIGNATURE | AT_KEYEXCHANGE), u"Key");
        EXPECT_EQ(t.FreeProvider(h), 0);
    });
}
