/*
 * Creates key and provider records, checks the defaults and lengths they start with, and damages
 * single fields to see when a handle is refused. A handle here is the record's own address, cast,
 * so the provider check has to go by the tag and length stored in the record. The records made in
 * these tests are released by hand, with a different call for keys than for providers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "BCrypt.h"
#include "KspRecords.h"

using namespace ksp;

TEST(KeyRecords, CreateKeyObjectDefaults) {
    KspKey *key = nullptr;
    ASSERT_EQ(CreateKeyObject(u"My key", &key), 0);
    EXPECT_TRUE(IsValidKey(reinterpret_cast<NCRYPT_KEY_HANDLE>(key)));
    EXPECT_EQ(key->cbLength, sizeof(KspKey));
    EXPECT_EQ(std::memcmp(&key->dwTag, "RSA1", 4), 0);
    EXPECT_EQ(key->dwLegacyKeySpec, 1u);
    EXPECT_EQ(key->dwKeyLength, 2048u);
    EXPECT_EQ(key->dwExportPolicy, 2u);
    EXPECT_EQ(key->dwKeyUsage, 3u);
    // Counted in characters with the terminating zero: 6 + 1. The null name below counts 0, not 1.
    EXPECT_EQ(key->cbKeyName, 7u);
    EXPECT_EQ(std::u16string(key->pszKeyName), u"My key");
    EXPECT_NE(key->hAlgorithm, nullptr);
    EXPECT_EQ(key->fFinished, 0u);
    ReleaseKeyObject(key);

    KspKey *unnamed = nullptr;
    ASSERT_EQ(CreateKeyObject(nullptr, &unnamed), 0);
    EXPECT_EQ(unnamed->pszKeyName, nullptr);
    EXPECT_EQ(unnamed->cbKeyName, 0u);
    ReleaseKeyObject(unnamed);
}

TEST(KeyRecords, NameLengthLimit) {
    KspKey *key = nullptr;
    // With the terminating zero, 259 characters take 260 places, the most allowed; 260 characters
    // would take 261.
    const std::u16string longest(259, u'k');
    ASSERT_EQ(CreateKeyObject(longest.c_str(), &key), 0);
    ReleaseKeyObject(key);
    // The released pointer is cleared so that the last check can show that the refused call handed
    // out no record.
    key = nullptr;
    const std::u16string tooLong(260, u'k');
    EXPECT_EQ(CreateKeyObject(tooLong.c_str(), &key), NTE_INVALID_PARAMETER);
    EXPECT_EQ(key, nullptr);
}

// The algorithm provider is opened once per process, so the failure is
// tried in a fresh child process.
TEST(KeyRecords, AlgorithmProviderFailureReleasesTheRecord) {
    // Re-run the test binary for the child, so earlier tests of this process
    // cannot have opened the algorithm provider already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bcrypt_test::FailNextOpens(STATUS_NO_MEMORY, 1);
            KspKey *key = nullptr;
            const bool refused = CreateKeyObject(u"k", &key) == NTE_NO_MEMORY && key == nullptr;
            // The next key opens the provider after all.
            const bool recovered = CreateKeyObject(u"k", &key) == 0 && key != nullptr;
            _exit(refused && recovered ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ProviderRecords, ValidityRules) {
    KspProvider *p = AllocateProvider(u"Tarvello KSP v1.0");
    ASSERT_NE(p, nullptr);
    const auto handle = reinterpret_cast<NCRYPT_PROV_HANDLE>(p);
    EXPECT_TRUE(IsValidProvider(handle));
    // The name counts towards the record's length: 17 characters and a zero, two bytes each, add
    // 36 bytes to the structure.
    EXPECT_EQ(p->cbLength, sizeof(KspProvider) + 2 * 18);
    EXPECT_EQ(std::u16string(p->pszName), u"Tarvello KSP v1.0");
    EXPECT_EQ(std::memcmp(&p->dwTag, "VEXO", 4), 0);
    p->dwTag = MakeTag("VEXA");
    EXPECT_FALSE(IsValidProvider(handle));
    p->dwTag = kProviderTag;
    p->cbLength = sizeof(KspProvider) - 1;
    EXPECT_FALSE(IsValidProvider(handle));
    // Put right again so that the refusal as a key below comes from the kind of record and not
    // from a short length.
    p->cbLength = sizeof(KspProvider) + 2 * 18;
    EXPECT_FALSE(IsValidProvider(0));
    EXPECT_FALSE(IsValidKey(handle)) << "a provider record is no key record";
    WipeAndFreeProvider(p);
}
