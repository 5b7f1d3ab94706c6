// Enumerations and opens on four provider handles while a fifth makes and
// deletes keys, all in this process (so that the sanitizer build sees every
// access): a key object destroyed between a list's search and the read of
// its attributes is left out, so no enumeration fails and every key that
// nobody touches opens every time.
#include <atomic>
#include <set>
#include <thread>

#include "KeyFixture.h"
#include "ThreadsFixture.h"

using namespace router;

namespace {

using Table = NCRYPT_KEY_STORAGE_FUNCTION_TABLE;

constexpr int kReaders = 4;
constexpr int kChurnRounds = 40;

// A key made and deleted again; answers whether both went as they should.
bool MakeAndDelete(const Table &t, NCRYPT_PROV_HANDLE h) {
    NCRYPT_KEY_HANDLE key = 0;
    if (t.CreatePersistedKey(h, &key, u"RSA", u"Churn", 0, 0) != 0)
        return false;
    if (t.FinalizeKey(h, key, 0) != 0) {
        t.FreeKey(h, key);
        return false;
    }
    return t.DeleteKey(h, key, 0) == 0;
}

struct Reading {
    int rounds = 0;
    int failedEnumerations = 0; // a step that answered neither a name nor the end
    int incompleteLists = 0;    // a list without one of the untouched keys
    int failedOpens = 0;
};

// Whole enumerations and opens of the keys nobody touches, until the churn
// ends.
Reading ReadWhileChurning(const Table &t, NCRYPT_PROV_HANDLE h, const std::atomic<bool> &churning) {
    Reading r;
    do {
        ++r.rounds;
        std::set<std::u16string> names;
        void *state = nullptr;
        NCryptKeyName *name = nullptr;
        SECURITY_STATUS step = 0;
        while ((step = t.EnumKeys(h, nullptr, &name, &state, 0)) == 0) {
            names.insert(name->pszName);
            t.FreeBuffer(name);
        }
        if (state != nullptr)
            t.FreeBuffer(state);
        r.failedEnumerations += step != NTE_NO_MORE_ITEMS;
        for (const char16_t *untouched : kThreadKeys) {
            r.incompleteLists += names.count(untouched) == 0;
            NCRYPT_KEY_HANDLE key = 0;
            if (t.OpenKey(h, &key, untouched, AT_SIGNATURE | AT_KEYEXCHANGE, 0) != 0)
                ++r.failedOpens;
            else
                t.FreeKey(h, key);
        }
    } while (churning);
    return r;
}

} // namespace

TEST_F(ThreadsTest, EnumerationsAndOpensNeverFailForAKeyDeletedMeanwhile) {
    auto provider = Provider::Load();
    ASSERT_TRUE(provider);
    const Table &t = provider->Table();
    NCRYPT_PROV_HANDLE churner = 0, readers[kReaders] = {};
    ASSERT_EQ(OpenProvider(t, churner), 0);
    for (NCRYPT_PROV_HANDLE &h : readers)
        ASSERT_EQ(OpenProvider(t, h), 0);
    // The one PIN dialog of the process, before the threads start.
    Ksp::AnswerPinDialog();
    ASSERT_TRUE(MakeAndDelete(t, churner));

    std::atomic<bool> churning{true};
    Reading readings[kReaders];
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i)
        threads.emplace_back([&, i] { readings[i] = ReadWhileChurning(t, readers[i], churning); });
    int churned = 0;
    for (int round = 0; round < kChurnRounds; ++round)
        churned += MakeAndDelete(t, churner);
    churning = false;
    for (std::thread &thread : threads)
        thread.join();

    EXPECT_EQ(churned, kChurnRounds);
    for (const Reading &r : readings) {
        EXPECT_GT(r.rounds, 0);
        EXPECT_EQ(r.failedEnumerations, 0) << "of " << r.rounds << " enumerations";
        EXPECT_EQ(r.incompleteLists, 0) << "of " << r.rounds << " enumerations";
        EXPECT_EQ(r.failedOpens, 0) << "of " << 3 * r.rounds << " opens";
    }
    EXPECT_EQ(dlg::driver::Records().size(), 1u);
    for (NCRYPT_PROV_HANDLE h : readers)
        EXPECT_EQ(t.FreeProvider(h), 0);
    EXPECT_EQ(t.FreeProvider(churner), 0);
    EXPECT_EQ(OpenSessionCount(), 0);
}
