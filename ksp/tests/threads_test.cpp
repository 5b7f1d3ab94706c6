// Several threads on one provider handle at once, as the platform allows:
// enumerations (each rebuilding the key list), opens, signatures, property
// reads and frees side by side. Runs in this process, so that the
// sanitizer build sees every access and the leak check every block.
#include <atomic>
#include <set>
#include <thread>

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
