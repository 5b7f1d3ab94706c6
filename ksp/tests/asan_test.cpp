// Runs under AddressSanitizer in this process (not in a child), so that the
// leak check at exit sees every block the provider handed out.
#include <cstdlib>

#include "AsanRouterTest.h"
#include "u16.h"

using namespace router;

TEST_F(AsanRouterTest, EveryReturnedBlockIsFreedByOneFreeBuffer) {
    auto provider = Provider::Load(KSP_ASAN_PROVIDER);
    ASSERT_TRUE(provider);
    const auto &t = provider->Table();
    NCRYPT_PROV_HANDLE h = 0;
    ASSERT_EQ(OpenProvider(t, h), 0);
    for (DWORD ops : {0u, 0x2u, 0x14u}) {
        DWORD count = 0;
        NCryptAlgorithmName *list = nullptr;
        ASSERT_EQ(t.EnumAlgorithms(h, ops, &count, &list, 0), 0);
        // Reading the name after the structure stays inside the block.
        EXPECT_TRUE(u16::Equal(list->pszName, u"RSA"));
        EXPECT_EQ(t.FreeBuffer(list), 0);
    }
    // Failed opens release what they allocated and keep no session.
    setenv("TOVRIK_REGISTRY_DIR", "/nonexistent/asan-registry", 1);
    NCRYPT_PROV_HANDLE failed = 0;
    EXPECT_EQ(OpenProvider(t, failed), NTE_INTERNAL_ERROR);
    Token({"fail", "C_OpenSession", "0x30", "1"});
    setenv("TOVRIK_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    EXPECT_EQ(OpenProvider(t, failed), NTE_INTERNAL_ERROR);
    std::u16string context = u"ctx";
    EXPECT_EQ(t.SetProviderProperty(h, u"Use Context", reinterpret_cast<PBYTE>(context.data()), 5, 0), 0);
    EXPECT_EQ(t.FreeKey(h, MakeKeyRecord()), 0);
    EXPECT_EQ(t.FreeProvider(h), 0);
    EXPECT_EQ(OpenSessionCount(), 0);
}
