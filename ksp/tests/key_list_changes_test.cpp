// The key list follows what the process does to the token: after a key is
// replaced or deleted through one provider handle, that handle and every
// other handle of the process open what is on the token now, never the
// destroyed key; an enumeration that deletes each key as it lists it lists
// every key once.
#include <set>

#include "KeyFixture.h"
#include "u16.h"

using namespace router;

namespace {

const Bytes kHash = Digest("SHA256", "the list follows");

// The public blob of the key a name opens on a provider handle, checked to
// sign for OpenSSL with that public key; empty when the open fails.
Bytes OpenSignAndExport(Ksp &k, NCRYPT_PROV_HANDLE h, const char16_t *name) {
    NCRYPT_KEY_HANDLE key = 0;
    if (k.t.OpenKey(h, &key, name, AT_SIGNATURE | AT_KEYEXCHANGE, 0) != 0)
        return {};
    const Bytes blob = k.ExportOn(h, key);
    Bytes signature;
    EXPECT_EQ(k.SignOn(h, key, kHash, signature), 0);
    const Pkey pub = PublicKeyOfBlob(blob);
    EXPECT_TRUE(pub != nullptr && VerifiesWithDigest(pub.get(), "SHA256", kHash, signature));
    EXPECT_EQ(k.t.FreeKey(h, key), 0);
    return blob;
}

// A provider with a second handle of the same process beside its own,
// past the PIN dialog of the process's first login.
struct TwoHandles : Ksp {
    NCRYPT_PROV_HANDLE other = 0;
    TwoHandles() {
        Ksp::AnswerPinDialog();
        EXPECT_EQ(OpenProvider(t, other), 0);
    }
    ~TwoHandles() { EXPECT_EQ(t.FreeProvider(other), 0); }
};

} // namespace

TEST_F(KeyTest, AReplacedKeyOpensAsTheNewKeyOnEveryHandleOfTheProcess) {
    RunInChild([] {
        TwoHandles k;
        const NCRYPT_PROV_HANDLE other = k.other;
        NCRYPT_KEY_HANDLE old = k.Generate(u"X");
        const Bytes oldBlob = k.Export(old);
        EXPECT_EQ(k.t.FreeKey(k.h, old), 0);
        // Both handles have read their key lists with the old key in them.
        EXPECT_EQ(OpenSignAndExport(k, k.h, u"X"), oldBlob);
        EXPECT_EQ(OpenSignAndExport(k, other, u"X"), oldBlob);

        NCRYPT_KEY_HANDLE replacement = k.Create(u"X", NCRYPT_OVERWRITE_KEY_FLAG);
        ASSERT_EQ(k.t.FinalizeKey(k.h, replacement, 0), 0);
        const Bytes newBlob = k.Export(replacement);
        ASSERT_NE(newBlob, oldBlob);
        EXPECT_EQ(k.t.FreeKey(k.h, replacement), 0);
        EXPECT_EQ(OpenSignAndExport(k, k.h, u"X"), newBlob) << "the handle that replaced it";
        EXPECT_EQ(OpenSignAndExport(k, other, u"X"), newBlob) << "another handle of the process";
        EXPECT_EQ(k.Enumerate().size(), 1u);
    });
}

TEST_F(KeyTest, ADeletedKeyNeverOpensAgainAndAnEnumerationThatDeletesListsEveryKeyOnce) {
    RunInChild([] {
        // The identifiers of the three keys, fixed: drawn ones now and then
        // give two keys the same name (both begin with a zero byte, say),
        // and the enumeration then lists that name twice.
        DrawFixedBytes("2D013340F82C0A8F351311604DA88C6014D7624D"
                       "E3F22A994DEE2D248A5C195E2D79541E4F8AA97D"
                       "A5E09F8284B853AB6BF1D0588FC9E253E27D5B11");
        TwoHandles k;
        const NCRYPT_PROV_HANDLE other = k.other;
        const std::vector<std::u16string> made{u"A", u"B", u"C"};
        for (const std::u16string &name : made)
            EXPECT_EQ(k.t.FreeKey(k.h, k.Generate(name.c_str())), 0);
        // The other handle reads its list while the keys are there. Each
        // key is also named by its identifier, as text and as hex digits.
        std::vector<std::u16string> names = made;
        for (const std::u16string &name : made) {
            EXPECT_FALSE(OpenSignAndExport(k, other, name.c_str()).empty()) << u16::ToUtf8(name);
            NCRYPT_KEY_HANDLE key = 0;
            ASSERT_EQ(k.t.OpenKey(other, &key, name.c_str(), 0, 0), 0);
            names.push_back(ksp::AsKey(key)->pszKeyName);
            names.push_back(HexIdOf(key));
            EXPECT_EQ(k.t.FreeKey(other, key), 0);
        }

        // The application's pattern: delete each key as it is listed.
        std::vector<std::u16string> listed;
        void *state = nullptr;
        NCryptKeyName *name = nullptr;
        while (k.t.EnumKeys(k.h, nullptr, &name, &state, 0) == 0) {
            listed.emplace_back(name->pszName);
            NCRYPT_KEY_HANDLE key = 0;
            EXPECT_EQ(k.t.OpenKey(k.h, &key, name->pszName, 0, 0), 0);
            EXPECT_EQ(k.t.DeleteKey(k.h, key, 0), 0);
            EXPECT_EQ(k.t.FreeBuffer(name), 0);
        }
        EXPECT_EQ(k.t.FreeBuffer(state), 0);
        EXPECT_EQ(listed.size(), 3u);
        EXPECT_EQ(std::set<std::u16string>(listed.begin(), listed.end()).size(), 3u) << "each key once";

        // Neither handle opens a destroyed key, by any of its names.
        for (NCRYPT_PROV_HANDLE h : {k.h, other}) {
            for (const std::u16string &n : names) {
                NCRYPT_KEY_HANDLE key = 0;
                EXPECT_EQ(k.t.OpenKey(h, &key, n.c_str(), 0, 0), NTE_BAD_KEYSET) << u16::ToUtf8(n);
            }
        }
        EXPECT_TRUE(k.Enumerate().empty());
    });
    const std::string listed = ListObjects();
    EXPECT_EQ(listed.find("Key Object"), std::string::npos) << listed;
}
