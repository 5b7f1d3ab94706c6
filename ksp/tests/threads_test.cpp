// Several threads on one provider handle at once, as the platform allows:
// enumerations (each rebuilding the key list), opens, signatures, property
// reads and frees side by side; and provider handles whose operations share
// the process's login to the token while another handle imports. Runs in
// this process, so that the sanitizer build sees every access and the leak
// check every block.
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "DialogDriver.h"
#include "KeyFixture.h"
#include "KeyTestSupport.h"
#include "ThreadsFixture.h"
#include "u16.h"

using namespace router;

namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 25;
const std::set<std::u16string> kNames(std::begin(kThreadKeys), std::end(kThreadKeys));

using Table = NCRYPT_KEY_STORAGE_FUNCTION_TABLE;

// One thread's work; answers the number of calls that did not do what
// they should.
int Work(const Table &t, NCRYPT_PROV_HANDLE h, int index) {
    int wrong = 0;
    const Bytes hash = Digest("SHA256", "thread " + std::to_string(index));
    for (int round = 0; round < kRounds; ++round) {
        // A whole enumeration: its first step reads the list again.
        std::set<std::u16string> names;
        void *state = nullptr;
        NCryptKeyName *name = nullptr;
        while (t.EnumKeys(h, nullptr, &name, &state, 0) == 0) {
            names.insert(name->pszName);
            wrong += t.FreeBuffer(name) != 0;
        }
        if (state != nullptr)
            wrong += t.FreeBuffer(state) != 0;
        wrong += names != kNames;

        const std::u16string wanted = u"Key" + std::u16string(1, static_cast<char16_t>(u'1' + (index + round) % 3));
        NCRYPT_KEY_HANDLE key = 0;
        if (t.OpenKey(h, &key, wanted.c_str(), AT_SIGNATURE | AT_KEYEXCHANGE, 0) != 0) {
            ++wrong;
            continue;
        }
        DWORD size = 0, length = 0;
        Bytes data = hash, signature(128);
        wrong += t.SignHash(h, key, nullptr, data.data(), 32, nullptr, 0, &size, 0) != 0 || size != 128;
        wrong += t.SignHash(h, key, nullptr, data.data(), 32, signature.data(), size, &size, 0) != 0;
        wrong += t.VerifySignature(h, key, nullptr, data.data(), 32, signature.data(), size, 0) != 0;
        wrong += t.GetKeyProperty(h, key, u"Length", reinterpret_cast<PBYTE>(&length), 4, &size, 0) != 0 ||
                 length != 1024;
        std::u16string context = u"thread " + std::u16string(1, static_cast<char16_t>(u'0' + index));
        wrong += t.SetProviderProperty(h, u"Use Context", reinterpret_cast<PBYTE>(context.data()),
                                       static_cast<DWORD>(context.size() * 2), 0) != 0;
        wrong += t.GetProviderProperty(h, u"Use Context", nullptr, 0, &size, 0) != 0;
        wrong += t.FreeKey(h, key) != 0;
    }
    return wrong;
}

// Whether the process is logged in to the token, as a fresh session of the
// token library the provider loaded (the same module, so the same login)
// sees it.
bool ProcessLoggedIn() {
    CK_FUNCTION_LIST *p11 = LoadedToken();
    EXPECT_NE(p11, nullptr) << "the provider has not loaded the token library";
    if (p11 == nullptr)
        return false;
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    CK_SESSION_HANDLE session = 0;
    CK_SESSION_INFO info{};
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, &slot, &count), CKR_OK);
    EXPECT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_OK);
    p11->C_CloseSession(session);
    return info.state == CKS_RO_USER_FUNCTIONS;
}

// A provider handle of its own with a key of the token open on it, and the
// key's public half for OpenSSL.
struct Signer {
    Ksp k;
    NCRYPT_KEY_HANDLE key = 0;
    Pkey pub;
    explicit Signer(const char16_t *name) {
        EXPECT_EQ(k.t.OpenKey(k.h, &key, name, AT_SIGNATURE, 0), 0);
        pub = PublicKeyOfBlob(k.Export(key));
    }
    ~Signer() { EXPECT_EQ(k.t.FreeKey(k.h, key), 0); }
    // Signs in one call (a 1024-bit key), and OpenSSL checks the signature.
    bool Signs(const Bytes &hash) {
        Bytes data = hash, signature(128);
        DWORD size = 0;
        return k.t.SignHash(k.h, key, nullptr, data.data(), static_cast<DWORD>(data.size()), signature.data(), 128,
                            &size, 0) == 0 &&
               size == 128 && VerifiesWithDigest(pub.get(), "SHA256", hash, signature);
    }
};

} // namespace

TEST_F(ThreadsTest, ThreadsSharingOneProviderHandleOpenEnumerateSignAndFree) {
    auto provider = Provider::Load();
    ASSERT_TRUE(provider);
    const Table &t = provider->Table();
    NCRYPT_PROV_HANDLE h = 0;
    ASSERT_EQ(OpenProvider(t, h), 0);
    // The one PIN dialog of the process; the threads find the token
    // logged in.
    Ksp::AnswerPinDialog();
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(t.OpenKey(h, &key, u"Key1", AT_SIGNATURE, 0), 0);
    Bytes hash = Digest("SHA256", "first"), signature(128);
    DWORD size = 0;
    ASSERT_EQ(t.SignHash(h, key, nullptr, hash.data(), 32, signature.data(), 128, &size, 0), 0);
    ASSERT_EQ(t.FreeKey(h, key), 0);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { wrong += Work(t, h, i); });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(dlg::driver::Records().size(), 1u);
    EXPECT_EQ(t.FreeProvider(h), 0);
    EXPECT_EQ(OpenSessionCount(), 0);
}

// The logout that ends an import ends the process's login for every session
// on the token: while other handles sign, it waits for them.
TEST_F(ThreadsTest, ImportsOnOneHandleNeverEndTheLoginOfSignaturesOnOthers) {
    constexpr int kSigners = 4;
    constexpr int kImports = 150;
    {
        Ksp importer;
        std::unique_ptr<Signer> signers[kSigners];
        for (int i = 0; i < kSigners; ++i)
            signers[i] = std::make_unique<Signer>(kThreadKeys[i % 3]);
        Ksp::AnswerPinDialog();
        ASSERT_TRUE(signers[0]->Signs(Digest("SHA256", "first")));

        std::atomic<bool> importing{true};
        std::atomic<int> signing{0}, failedSignatures{0}, signatures{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kSigners; ++i)
            threads.emplace_back([&, i] {
                const Bytes hash = Digest("SHA256", "signer " + std::to_string(i));
                bool first = true;
                while (importing) {
                    failedSignatures += signers[i]->Signs(hash) ? 0 : 1;
                    ++signatures;
                    if (std::exchange(first, false))
                        ++signing;
                }
            });
        // Every signer is at work before the first import.
        while (signing < kSigners && failedSignatures == 0)
            std::this_thread::yield();
        const Pkey imported = NewRsaKey(1024);
        int failedImports = 0;
        for (int n = 0; n < kImports; ++n) {
            NameParams name({u"Imported " + u16::FromUtf8(std::to_string(n))});
            NCRYPT_KEY_HANDLE key = 0;
            failedImports += Import(importer, u"RSAPUBLICBLOB", BlobOf(imported.get(), BCRYPT_RSAPUBLIC_MAGIC), key,
                                    &name.desc) != 0 ||
                             importer.t.DeleteKey(importer.h, key, 0) != 0;
        }
        importing = false;
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_EQ(failedImports, 0);
        EXPECT_EQ(failedSignatures.load(), 0) << "of " << signatures.load() << " signatures";
        EXPECT_EQ(Ksp::DialogsShown(), 1);
        // The imports still log out (the signatures then log in again).
        EXPECT_NE(LastJournalLine("C_Logout"), "");
    }
    EXPECT_EQ(OpenSessionCount(), 0);
}

// An operation that waits for the PIN already relies on the login it is
// about to make: an import on another handle meanwhile leaves its logout to
// that operation, which makes it once it has signed.
TEST_F(ThreadsTest, AnImportBesideAnOperationWaitingForThePinLeavesTheLogoutToThatOperation) {
    Ksp importer;
    Signer signer(u"Key1");
    const Pkey imported = NewRsaKey(1024);
    NCRYPT_KEY_HANDLE importedKey = 0;
    SECURITY_STATUS importStatus = -1;
    std::size_t logoutsDuringTheDialog = 0;
    const auto importElsewhere = [&] {
        // An unnamed public key needs no login, so the import does not
        // wait for this dialog.
        std::thread([&] {
            importStatus = Import(importer, u"RSAPUBLICBLOB", BlobOf(imported.get(), BCRYPT_RSAPUBLIC_MAGIC),
                                  importedKey);
        }).join();
        logoutsDuringTheDialog = JournalLines("C_Logout").size();
    };
    dlg::driver::Expect(ksp::kLoginDialog,
                        {dlg::Invoke(importElsewhere), dlg::Type(ksp::kPinEdit, u"4321"), dlg::Click(IDOK)});
    EXPECT_TRUE(signer.Signs(Digest("SHA256", "beside an import")));
    EXPECT_EQ(importStatus, 0);
    EXPECT_EQ(logoutsDuringTheDialog, 0u) << "the import logged out while the signature waited for its login";
    const auto logouts = JournalLines("C_Logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_NE(logouts[0].find("rv=0x00000000"), std::string::npos) << logouts[0];
    EXPECT_FALSE(ProcessLoggedIn());
    EXPECT_EQ(importer.t.FreeKey(importer.h, importedKey), 0);
}
