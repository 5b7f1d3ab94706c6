// The token key list under AddressSanitizer, in a process of its own: the
// provider stays loaded on one token folder for the life of the process, and
// the leak check at exit sees every block it handed out.
#include <cstdlib>

#include "AsanRouterTest.h"
#include "u16.h"

using namespace router;


TEST_F(AsanRouterTest, KeyListEnumerationAndOpenedKeysLeaveNothingBehind) {
    InitializeToken("Reader A", "4321");
    for (const char *id : {"4B6579", "4B657932"})
        Pkcs11Tool("Reader A", {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id", id});
    auto provider = Provider::Load(KSP_ASAN_PROVIDER);
    ASSERT_TRUE(provider);
    const auto &t = provider->Table();
    NCRYPT_PROV_HANDLE h = 0;
    ASSERT_EQ(OpenProvider(t, h), 0);
    for (int round = 0; round < 2; ++round) { // the second round rebuilds the list
        void *state = nullptr;
        NCryptKeyName *name = nullptr;
        int names = 0;
        while (t.EnumKeys(h, nullptr, &name, &state, 0) == 0) {
            EXPECT_TRUE(u16::Equal(name->pszAlgid, u"RSA")); // read from the end of the block
            EXPECT_EQ(t.FreeBuffer(name), 0);
            ++names;
        }
        EXPECT_EQ(names, 2);
        EXPECT_EQ(t.FreeBuffer(state), 0);
    }
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(t.OpenKey(h, &key, u"Key2", AT_KEYEXCHANGE, 0), 0);
    EXPECT_EQ(t.FreeKey(h, key), 0);
    EXPECT_EQ(t.OpenKey(h, &key, u"None", 0, 0), NTE_BAD_KEYSET);
    EXPECT_EQ(t.FreeProvider(h), 0);
}
