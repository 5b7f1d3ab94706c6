// The token key list through the router: keys made with pkcs11-tool and
// with the vendor's certificate import (the utility's import road), their
// names, the enumeration, and OpenKey by name, hexadecimal identifier and
// prefix.
#include <algorithm>
#include <cstdio>
#include <dlfcn.h>

#include "DialogDriver.h"
#include "KspRecords.h"
#include "KspRouter.h"
#include "LoginDialog.h"
#include "tvl_pkcs11.h"
#include "u16.h"

using namespace router;

namespace {

using Table = NCRYPT_KEY_STORAGE_FUNCTION_TABLE;
using LoginFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE, DWORD);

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
    // utility imports one.
    void ImportPfx() {
        const std::string key = folder_ + "/k.pem", cert = folder_ + "/c.pem", pfx = folder_ + "/p.pfx";
        ASSERT_EQ(RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", key, "-out",
                              cert, "-subj", "/CN=Imported", "-days", "30"})
                      .exitCode,
                  0);
        ASSERT_EQ(RunProgram({"openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx, "-passout",
                              "pass:secret"})
                      .exitCode,
                  0);
        RunInChild([&] {
            void *module = dlopen((BinDir() + "/vexopkcs11.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(module, nullptr);
            CK_FUNCTION_LIST_PTR list = nullptr;
            reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))(&list);
            auto *tvl = reinterpret_cast<CK_TVL_FUNCTION_LIST *>(list);
            ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK);
            CK_SESSION_HANDLE session = 0;
            ASSERT_EQ(list->C_OpenSession(std::stoul(slot_), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                          &session),
                      CKR_OK);
            CK_UTF8CHAR pin[] = {'4', '3', '2', '1'};
            ASSERT_EQ(list->C_Login(session, CKU_USER, pin, 4), CKR_OK);
            std::string path = pfx, password = "secret";
            EXPECT_EQ(tvl->C_TVL_LoadCert(session, reinterpret_cast<CK_BYTE_PTR>(path.data()),
                                          reinterpret_cast<CK_BYTE_PTR>(password.data()), password.size()),
                      CKR_OK);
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

// The name of the key OpenKey opened for a request, or "" when it failed.
std::u16string Opened(const Table &t, NCRYPT_PROV_HANDLE h, const char16_t *request, DWORD spec = 0) {
    NCRYPT_KEY_HANDLE key = 0;
    if (t.OpenKey(h, &key, request, spec, 0) != 0)
        return u"";
    std::u16string name = ksp::AsKey(key)->pszKeyName;
    EXPECT_EQ(t.FreeKey(h, key), 0);
    return name;
}

void LogIn(Provider &provider, NCRYPT_PROV_HANDLE h) {
    dlg::driver::Expect(ksp::kLoginDialog, {dlg::Type(ksp::kPinEdit, u"4321"), dlg::Click(IDOK)});
    auto login = reinterpret_cast<LoginFn>(provider.TestEntry("VexoKspTestLogin"));
    ASSERT_EQ(login(h, 0), 0);
}

} // namespace

TEST_F(KeyListTest, KeysAreNamedByTheirIdentifierAndOpenedByTheBestMatch) {
    MakeKey("4B6579", "first");    // "Key"
    MakeKey("4B657932", "second"); // "Key2"
    ImportPfx();
    RunInChild([] {
        auto provider = Provider::Load();
        const Table &t = provider->Table();
        NCRYPT_PROV_HANDLE h = 0;
        ASSERT_EQ(OpenProvider(t, h), 0);
        LogIn(*provider, h);

        const std::vector<std::u16string> names = EnumerateAll(t, h);
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[0], u"Key");
        EXPECT_EQ(names[1], u"Key2");
        const std::u16string imported = names[2];
        EXPECT_FALSE(imported.empty());

        struct Case {
            std::u16string request;
            std::u16string opened;
        };
        const Case cases[] = {
            {u"Key", u"Key"},           {u"key", u"Key"},
            {u"Key2", u"Key2"},         {u"KEY2", u"Key2"},
            {u"Key2XYZ", u"Key2"},      {u"KeyXYZ", u"Key"},
            {u"4B657932", u"Key2"},     {u"4b6579", u"Key"},
            {u"Ke", u""},               {u"4B65793", u""},
            {u"Reader A\\Key2", u"Key2"}, {imported, imported},
            // The name a key's maker gave it, its label.
            {u"first", u"Key"},         {u"second", u"Key2"},
            {u"First", u""},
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
