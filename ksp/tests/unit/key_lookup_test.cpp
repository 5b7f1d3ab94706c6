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

// One key's values, which both its halves show.
const std::string kModulus = "\xC1\xC1", kExponent = "\x01\x00\x01";

struct Object {
    CK_OBJECT_HANDLE handle;
    CK_OBJECT_CLASS objectClass;
    std::string id;
    std::string label;
    std::string modulus = kModulus; // empty: the token does not show it
    bool generatedOnToken = false;  // CKA_LOCAL
    bool privateObject = true;      // CKA_PRIVATE
    std::string exponent = kExponent;
};

class KeyListBuild : public testing::Test {
protected:
    void SetUp() override {
        setenv("TOVRIK_REGISTRY_DIR", "/nonexistent/ksp-unit-registry", 1);
        provider_ = AllocateProvider(u"test");
    }
    void TearDown() override { WipeAndFreeProvider(provider_); }

    // The objects as a read of the whole token gives them.
    void Add(const std::vector<Object> &objects, bool privateShown = true) {
        std::vector<KeyObject> publics, privates;
        for (const Object &o : objects) {
            KeyObject k;
            k.handle = o.handle;
            k.objectClass = o.objectClass;
            k.id.assign(o.id.begin(), o.id.end());
            k.label.assign(o.label.begin(), o.label.end());
            k.modulus.assign(o.modulus.begin(), o.modulus.end());
            k.exponent.assign(o.exponent.begin(), o.exponent.end());
            k.modulusBits = 1024;
            k.generatedOnToken = o.generatedOnToken;
            k.privateObject = o.privateObject;
            (o.objectClass == CKO_PUBLIC_KEY ? publics : privates).push_back(k);
        }
        MergeKeyObjects(provider_, publics, privates, privateShown, true);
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
            out.push_back({k.pszKeyName != nullptr ? k.pszKeyName : u"", k.hPublicKey, k.hPrivateKey});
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

TEST_F(KeyListBuild, APrivateKeyPairsOnlyWithThePublicKeyOfItsModulusAndExponent) {
    // Public key objects another client wrote under a pair's identifier,
    // one listed before the pair's own public half, a copy of a generated
    // pair's public half listed before the half itself, and objects with a
    // pair's modulus and an exponent of their own.
    Add({
        {1, CKO_PUBLIC_KEY, "ABC", "", "\x0B\x0B"},
        {2, CKO_PUBLIC_KEY, "ABC", "", "\x0A\x0A"},
        {3, CKO_PUBLIC_KEY, "DEF", "", "\x0C\x0C"},
        {4, CKO_PUBLIC_KEY, "GHI", "", ""}, // a modulus the token does not show agrees with none
        {5, CKO_PUBLIC_KEY, "JKL", "", "\x0F\x0F"},
        {6, CKO_PUBLIC_KEY, "JKL", "", "\x0F\x0F", true},
        {7, CKO_PUBLIC_KEY, "MNO", "", kModulus, false, false, "\x01"},
        {8, CKO_PUBLIC_KEY, "MNO", "", kModulus, false, false, "\x03"},
        {9, CKO_PUBLIC_KEY, "PQR", "", kModulus, false, false, ""},
        {10, CKO_PRIVATE_KEY, "ABC", "", std::string("\0\x0A\x0A", 3)}, // leading zeros do not count
        {11, CKO_PRIVATE_KEY, "DEF", "", "\x0D\x0D"},
        {12, CKO_PRIVATE_KEY, "GHI", "", "\x0E\x0E"},
        {13, CKO_PRIVATE_KEY, "JKL", "", "\x0F\x0F", true},
        {14, CKO_PRIVATE_KEY, "MNO", "", kModulus, false, true, std::string("\0\x01\x00\x01", 4)},
        {15, CKO_PRIVATE_KEY, "PQR", "", kModulus},
    });
    const std::vector<Entry> expected{{u"ABC", 2, 10}, {u"DEF", 3, 0},  {u"GHI", 4, 0},  {u"JKL", 6, 13},
                                      {u"MNO", 7, 0},  {u"PQR", 9, 0},  {u"DEF", 0, 11}, {u"GHI", 0, 12},
                                      {u"MNO", 0, 14}, {u"PQR", 0, 15}};
    EXPECT_EQ(Entries(), expected);
    // Of two keys of one name, the one with the private key object opens,
    // alone: no public key object that disagrees with it speaks for it.
    for (const char16_t *name : {u"DEF", u"MNO", u"PQR"}) {
        KspKey record{};
        ASSERT_EQ(FindVexa5KSPKeyfromObjectList(provider_, Process().library, name, &record), 0);
        EXPECT_EQ(record.hPublicKey, 0u) << u16::ToUtf8(name);
        EXPECT_NE(record.hPrivateKey, 0u) << u16::ToUtf8(name);
        ReleaseKeyFields(&record);
    }
}

TEST_F(KeyListBuild, AWholePairTakesItsNameFromAnObjectWithOnlyAPublicHalf) {
    // "Victim" made by this provider: a random identifier, the name as its
    // label. Planted beside it: public key objects named Victim by their
    // identifier, one with a private half anybody could have made.
    const std::vector<Object> objects{
        {1, CKO_PUBLIC_KEY, "\x8F\x01", "Victim", kModulus, true},
        {2, CKO_PUBLIC_KEY, "Victim", ""},
        {3, CKO_PUBLIC_KEY, "566963", ""}, // "Vic" in hex digits
        {4, CKO_PUBLIC_KEY, "Vic", "", kModulus, false},
        {10, CKO_PRIVATE_KEY, "\x8F\x01", "Victim"},
        {11, CKO_PRIVATE_KEY, "Vic", "", kModulus, false, false},
    };
    struct Case {
        bool loggedIn;
        const char16_t *request;
        CK_OBJECT_HANDLE opened; // the public half
    };
    const Case cases[] = {
        {true, u"Victim", 1},
        {true, u"victim", 2}, // a label is compared exactly
        // A private half that anybody could have made (not CKA_PRIVATE)
        // makes no whole pair: the exact name beats the exact hex form.
        {true, u"566963", 3},  {true, u"Vic", 4},
        {true, u"VictimX", 2}, // among prefixes the longest, whole or not
        // Before a login the token hides the pair's private half, but it
        // generated the public half, which no client can make it say.
        {false, u"Victim", 1}, {false, u"VictimX", 2},
    };
    for (const Case &c : cases) {
        FreeObjectList(provider_);
        std::vector<Object> shown;
        for (const Object &o : objects)
            if (c.loggedIn || o.objectClass == CKO_PUBLIC_KEY || !o.privateObject)
                shown.push_back(o);
        Add(shown, c.loggedIn);
        KspKey record{};
        ASSERT_EQ(FindVexa5KSPKeyfromObjectList(provider_, Process().library, c.request, &record), 0)
            << u16::ToUtf8(c.request);
        EXPECT_EQ(record.hPublicKey, c.opened) << u16::ToUtf8(c.request) << (c.loggedIn ? " logged in" : "");
        ReleaseKeyFields(&record);
    }
}

TEST_F(KeyListBuild, EntriesKeepTheirPlacesAndNewKeysTakeTheFreeOnes) {
    Add({{1, CKO_PUBLIC_KEY, "A", ""}, {2, CKO_PUBLIC_KEY, "B", ""}, {3, CKO_PUBLIC_KEY, "C", ""}}, false);
    // A enumerated; then B leaves the token and D comes; the login shows
    // C's private half.
    EnumState *state = nullptr;
    NCryptKeyName *name = nullptr;
    ASSERT_EQ(ReadKeyNameFromKeyObjectList(provider_, &state, &name), 0);
    EXPECT_EQ(std::u16string(name->pszName), u"A");
    std::free(name);
    Add({{1, CKO_PUBLIC_KEY, "A", ""}, {3, CKO_PUBLIC_KEY, "C", ""}, {4, CKO_PUBLIC_KEY, "D", ""},
         {13, CKO_PRIVATE_KEY, "C", ""}});
    const std::vector<Entry> expected{{u"A", 1, 0}, {u"D", 4, 0}, {u"C", 3, 13}};
    EXPECT_EQ(Entries(), expected);
    std::vector<std::u16string> rest;
    while (ReadKeyNameFromKeyObjectList(provider_, &state, &name) == 0) {
        rest.emplace_back(name->pszName);
        std::free(name);
    }
    EXPECT_EQ(rest, (std::vector<std::u16string>{u"D", u"C"}));
    std::free(state);

    // Objects this handle destroys leave at once; a key with none left
    // leaves its place empty, passed over by enumerations and lookups.
    ForgetKeyObject(provider_, 13);
    ForgetKeyObject(provider_, 4);
    EXPECT_EQ(Entries(), (std::vector<Entry>{{u"A", 1, 0}, {u"", 0, 0}, {u"C", 3, 0}}));
    EXPECT_EQ(Lookup(u"D"), u"<none>");
    state = nullptr;
    ASSERT_EQ(ReadKeyNameFromKeyObjectList(provider_, &state, &name), 0);
    std::free(name);
    ASSERT_EQ(ReadKeyNameFromKeyObjectList(provider_, &state, &name), 0);
    EXPECT_EQ(std::u16string(name->pszName), u"C");
    std::free(name);
    EXPECT_EQ(ReadKeyNameFromKeyObjectList(provider_, &state, &name), NTE_NO_MORE_ITEMS);
    std::free(state);
}
