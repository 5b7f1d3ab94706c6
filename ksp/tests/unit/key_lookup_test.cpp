// Pairing and naming of the token key list, and the lookup rules, on lists
// built without a token.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "KeyList.h"
#include "ProcessObjects.h"
#include "u16.h"

using namespace ksp;

namespace {

struct Object {
    CK_OBJECT_HANDLE handle;
    CK_OBJECT_CLASS objectClass;
    std::string id;
    std::string label;
};

class KeyListBuild : public testing::Test {
protected:
    void SetUp() override {
        setenv("TOVRIK_REGISTRY_DIR", "/nonexistent/ksp-unit-registry", 1);
        provider_ = AllocateProvider(u"test");
    }
    void TearDown() override { WipeAndFreeProvider(provider_); }

    void Add(const std::vector<Object> &objects) {
        for (const Object &o : objects)
            AddKeyToObjectList(provider_, o.handle, static_cast<uint32_t>(o.objectClass),
                               reinterpret_cast<const uint8_t *>(o.id.data()), static_cast<uint32_t>(o.id.size()),
                               reinterpret_cast<const uint8_t *>(o.label.data()),
                               static_cast<uint32_t>(o.label.size()), 1024);
    }

    struct Entry {
        std::u16string name;
        CK_OBJECT_HANDLE publicKey, privateKey;
        bool operator==(const Entry &o) const {
            return name == o.name && publicKey == o.publicKey && privateKey == o.privateKey;
        }
    };
    std::vector<Entry> Entries() const {
        std::vector<Entry> out;
        for (uint32_t i = 0; i < provider_->dwObjectCount; ++i) {
            const KspKey &k = provider_->pObjectList[i];
            out.push_back({k.pszKeyName, k.hPublicKey, k.hPrivateKey});
        }
        return out;
    }

    std::u16string Lookup(const char16_t *request) {
        KspKey record{};
        const SECURITY_STATUS s = FindVexa5KSPKeyfromObjectList(provider_, Process().library, request, &record);
        std::u16string name = s == 0 ? record.pszKeyName : u"<none>";
        ReleaseKeyFields(&record);
        return name;
    }

    KspProvider *provider_ = nullptr;
};

} // namespace

TEST_F(KeyListBuild, PairsByIdentifierAndNamesByIdentifierOrLabel) {
    Add({
        {1, CKO_PUBLIC_KEY, "ABC", "a"},
        {2, CKO_PUBLIC_KEY, "ABC", "duplicate"}, // skipped
        {3, CKO_PUBLIC_KEY, std::string("\x01\x02", 2), ""},
        {4, CKO_PUBLIC_KEY, std::string("\x01\x02\x03", 3), ""},
        {5, CKO_PUBLIC_KEY, "", "Mine"},
        {6, CKO_PUBLIC_KEY, std::string("\0AB", 3), ""},
        {7, CKO_PUBLIC_KEY, "", ""}, // neither: left out
        {10, CKO_PRIVATE_KEY, "ABC", ""},
        {11, CKO_PRIVATE_KEY, "Alone", ""},
        {12, CKO_PRIVATE_KEY, "", "Mine"}, // an empty identifier never pairs
    });
    const std::vector<Entry> expected{
        {u"ABC", 1, 10},      {u"\x01\x02", 3, 0}, {u"\x01\x02\x03", 4, 0}, {u"Mine", 5, 0},
        {u"", 6, 0},          {u"Alone", 0, 11},   {u"Mine", 0, 12},
    };
    EXPECT_EQ(Entries(), expected);
}

TEST_F(KeyListBuild, LookupPrefersExactNameThenExactHexThenTheLongestPrefix) {
    Add({{1, CKO_PUBLIC_KEY, "Key", ""},
         {2, CKO_PUBLIC_KEY, "Key2", ""},
         {3, CKO_PUBLIC_KEY, "ABC", ""},
         {4, CKO_PUBLIC_KEY, "K", ""},
         {5, CKO_PUBLIC_KEY, "4142", ""},
         {6, CKO_PUBLIC_KEY, std::string("\0", 1), ""}});
    struct Case {
        const char16_t *request;
        const char16_t *opened;
    };
    const Case cases[] = {
        {u"Key2", u"Key2"},  {u"key", u"Key"},   {u"Key23", u"Key2"}, {u"Kex", u"K"},
        {u"ABC", u"ABC"},    {u"abc", u"ABC"},   {u"ABCXYZ", u"ABC"}, {u"414243", u"ABC"},
        {u"AB", u"<none>"},  {u"4G41", u"<none>"}, {u"414", u"<none>"},
        // A name that is also the hex of another key opens the key so named.
        {u"4142", u"4142"},  {u"", u""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Lookup(c.request), c.opened) << u16::ToUtf8(c.request);
}

TEST_F(KeyListBuild, AKeyIsAlsoFoundByTheNameItsMakerGaveIt) {
    // Keys this provider makes are named by a random identifier and carry
    // their maker's name as a UTF-8 label.
    Add({{1, CKO_PUBLIC_KEY, "\x8F\x01", "Mine"},
         {2, CKO_PUBLIC_KEY, "Min", ""},
         {3, CKO_PUBLIC_KEY, "Other", "Other label"},
         {4, CKO_PUBLIC_KEY, "\x90\x02", "Schl\xC3\xBCssel"},
         {5, CKO_PUBLIC_KEY, "\x91\x03", std::string(63, 'L')}});
    const std::u16string label63(63, u'L'), longer = label63 + u"L";
    struct Case {
        const char16_t *request;
        const char16_t *opened;
    };
    const Case cases[] = {
        {u"Mine", u"\x8F\x01"},      // the label beats a prefix
        {u"mine", u"Min"},           // a label is compared exactly
        {u"Min", u"Min"},            {u"Other", u"Other"}, // a name beats a label
        {u"Other label", u"Other"},  {u"Schl\u00FCssel", u"\x90\x02"},
        {label63.c_str(), u"\x91\x03"},
        // A name longer than a label is no label: not the key whose label
        // is its first 63 bytes.
        {longer.c_str(), u"<none>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Lookup(c.request), c.opened) << u16::ToUtf8(c.request);
}

TEST_F(KeyListBuild, ALabelThatNamesAKeyIsReadAsUtf8OrElseOneBytePerCharacter) {
    Add({{1, CKO_PUBLIC_KEY, "", "\xC3\xA9t\xC3\xA9"}, {2, CKO_PUBLIC_KEY, "", "\xE9t\xE9"}});
    ASSERT_EQ(Entries().size(), 2u);
    EXPECT_EQ(Entries()[0].name, u"\u00E9t\u00E9");
    EXPECT_EQ(Entries()[1].name, u"\u00E9t\u00E9");
}

TEST(HexToKeyName, DecodesPairsUntilAZeroByte) {
    EXPECT_EQ(HexToKeyName(u"414243"), u"ABC");
    EXPECT_EQ(HexToKeyName(u"61620063"), u"ab");
    EXPECT_EQ(HexToKeyName(u"4G41"), u"");
    EXPECT_EQ(HexToKeyName(u"414"), u"");
}
