// Loading the provider: its start-up against the token library, and every
// way that start-up can fail. Each case runs in its own child process.
#include <algorithm>
#include <dlfcn.h>

#include "KspRouter.h"
#include "tvl_pkcs11.h"

using namespace router;

namespace {

// The file log is switched on in the fixture, before a child loads the provider, because the
// failure cases judge the start-up by the lines it leaves there.
class LoadTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        AddReaders({{"Reader A", true}});
        EnableFileLog();
    }
};

// The log lines written after the "LOG START" banner, without empty lines.
std::vector<std::string> Meaningful(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const auto &l : lines)
        if (!l.empty() && l.find("LOG START") == std::string::npos)
            out.push_back(l);
    return out;
}

} // namespace

// The journal is read while the provider is still loaded, so the missing C_Finalize says only that
// start-up does not finalize what it has just initialized. No C_Login may appear either: loading
// must not need a PIN.
TEST_F(LoadTest, NormalLoadInitializesTheTokenOnce) {
    RunInChild([] {
        // The library that ships finds the token's library beside itself.
        unsetenv("TOVRIK_PKCS11_MODULE");
        auto provider = Provider::Load(Provider::ShippedPath());
        ASSERT_TRUE(provider);
        // The result is dropped. The call is made so that the journal counts below cover fetching
        // the table as well as loading the library.
        provider->Table();
        const auto inits = JournalLines("C_Initialize");
        ASSERT_EQ(inits.size(), 1u);
        EXPECT_NE(inits[0].find("rv=0x00000000"), std::string::npos) << inits[0];
        EXPECT_TRUE(JournalLines("C_Finalize").empty());
        EXPECT_TRUE(JournalLines("C_Login").empty());
    });
}

// The host process may use the token library before the provider does. The provider's own
// C_Initialize is then refused as already done, and start-up has to accept that answer as success:
// opening and freeing a provider must still work.
TEST_F(LoadTest, TokenAlreadyInitializedByTheProcess) {
    RunInChild([] {
        // The test and the provider have to share one loaded copy of the library. With two copies
        // each would hold its own state, and the second C_Initialize would answer 0 instead of
        // 0x191.
        void *module = dlopen((BinDir() + "/vexopkcs11.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr);
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR list = nullptr;
        ASSERT_EQ(getList(&list), CKR_OK);
        ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK);

        auto provider = Provider::Load();
        ASSERT_TRUE(provider);
        const auto &t = provider->Table();
        NCRYPT_PROV_HANDLE h = 0;
        EXPECT_EQ(OpenProvider(t, h), 0);
        EXPECT_EQ(t.FreeProvider(h), 0);
        const auto inits = JournalLines("C_Initialize");
        ASSERT_EQ(inits.size(), 2u);
        // The first journal entry is the test's own call, the second the provider's. 0x191 is
        // CKR_CRYPTOKI_ALREADY_INITIALIZED in PKCS#11.
        EXPECT_NE(inits[1].find("rv=0x00000191"), std::string::npos) << inits[1];
    });
}

TEST_F(LoadTest, FailedStartUpHandsOutNoTable) {
    struct Case {
        const char *label;
        std::function<void()> arrange;
        // The log lines that must stand directly before the first entry's framing, oldest first.
        // Earlier start-up lines may precede them and are not compared.
        std::vector<std::string> lastLines;
    };
    const std::string testModules = KSP_TEST_MODULE_DIR;
    const Case cases[] = {
        {"library missing", [] { setenv("TOVRIK_PKCS11_MODULE", "/nonexistent/vexopkcs11.so", 1); },
         {"Failed to load PKCS#11 Library."}},
        // A bare name would make the dynamic loader search the system's folders.
        {"bare name", [] { setenv("TOVRIK_PKCS11_MODULE", "vexopkcs11.so", 1); }, {"Failed to load PKCS#11 Library."}},
        {"no C_GetFunctionList",
         [&] { setenv("TOVRIK_PKCS11_MODULE", (testModules + "/ksp_module_without_list.so").c_str(), 1); },
         {"PKCS#11 library loaded successfully", "Failed to get function list",
          "Failed to retrieve middleware function list."}},
        {"C_GetFunctionList failing",
         [&] { setenv("TOVRIK_PKCS11_MODULE", (testModules + "/ksp_module_failing_list.so").c_str(), 1); },
         {"Get Function List success", "Failed to load function list", "Failed to retrieve middleware function list."}},
        {"C_Initialize failing", [] { Token({"fail", "C_Initialize", "0x5", "1"}); },
         {"PKCS#11 library function list retrieved", "Failed to intialize PKCS middleware."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The search below stops at the first framing line in the file, so lines left by an
        // earlier case would be compared in place of this one's.
        std::remove(LogFilePath().c_str());
        RunInChild([&] {
            // Runs inside the child and before the load: start-up reads the environment then, and
            // a variable set here ends with the child instead of reaching the next case.
            c.arrange();
            auto provider = Provider::Load();
            // Loading the library succeeds even in these cases. The failed start-up shows only in
            // what the entries answer.
            ASSERT_TRUE(provider);
            NCRYPT_KEY_STORAGE_FUNCTION_TABLE *table = nullptr;
            EXPECT_EQ(provider->GetInterface()(kProviderName, &table, 0), NTE_PROVIDER_DLL_FAIL);
            EXPECT_EQ(table, nullptr);
            // The entries stay safe even when called by name.
            auto open = reinterpret_cast<NCryptOpenStorageProviderFn>(dlsym(provider->Handle(), "Vexo5KSPOpenProvider"));
            NCRYPT_PROV_HANDLE h = 0;
            EXPECT_EQ(open(&h, kProviderName, 0), NTE_PROVIDER_DLL_FAIL);
        });
        // The start-up lines come right after the banner, before any entry's lines.
        const auto all = ReadLogFile();
        const auto lines = Meaningful(all);
        ASSERT_GE(lines.size(), c.lastLines.size());
        // A line of 66 equals signs opens an entry's block, so whatever stands before it was
        // written by start-up. Without such a line the search gives the end, and the last lines of
        // the log are compared.
        const auto firstEntry = std::find(lines.begin(), lines.end(), std::string(66, '='));
        // Keeps the subtraction below inside the vector. With three expected lines and the framing
        // at index 2, the range would start one element before the beginning.
        ASSERT_GE(firstEntry - lines.begin(), static_cast<long>(c.lastLines.size()));
        EXPECT_EQ(std::vector<std::string>(firstEntry - c.lastLines.size(), firstEntry), c.lastLines);
        // Looks in the unfiltered lines, because Meaningful has already dropped the empty line
        // this check is about.
        if (std::string(c.label) == "library missing") {
            // That line carries its own line break: an empty line follows it.
            const auto it = std::find(all.begin(), all.end(), "Failed to load PKCS#11 Library.");
            ASSERT_NE(it, all.end());
            ASSERT_NE(it + 1, all.end());
            EXPECT_EQ(*(it + 1), "");
        }
    }
}
