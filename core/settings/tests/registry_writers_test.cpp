// The registry writers over the file-backed registry: what each view of the
// maker's SDK key and the start-up entry receive, and the log location reset.
#include "TovrikSettings.h"

#include "Registry.h"
#include "SettingsTestSupport.h"

#include <memory>

namespace tovrik::test {
namespace {

namespace reg = tovrik::registry;

// This key is opened with View::Default, while SdkKey is used with an explicit 32-bit or 64-bit
// view, because the two views hold separate copies of that key.
const std::u16string RunKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::u16string SdkKey = u"SOFTWARE\\Tarvello Ltd.\\Vexo5 SDK";

// Neither registry key exists when a test starts. A test that wants values written has to create
// the key itself, since the writers are expected not to do so.
class RegistryWriters : public SettingsFolderTest {
protected:
    void SetUp() override
    {
        SettingsFolderTest::SetUp();
        // Set before the store is made, so that whatever the store does with the registry goes to
        // the test's own directory. The base SetUp runs first because root and folder are
        // inherited from it.
        setenv("TOVRIK_REGISTRY_DIR", (root / "registry").c_str(), 1);
        store = std::make_unique<TovrikSettings>(wxString::FromUTF8(folder.string()),
                                                 wxString::FromUTF8(FakeExecutable));
    }
    void TearDown() override
    {
        // The store goes first, while the variable and the folder are still in place, so its
        // destructor still runs in the environment it was built in.
        store.reset();
        unsetenv("TOVRIK_REGISTRY_DIR");
        SettingsFolderTest::TearDown();
    }

    // Plays "middleware installed": the keys exist.
    static void CreateKey(const std::u16string& path, reg::View view)
    {
        reg::Key key;
        // A failed ASSERT leaves only this helper; the calling test goes on with the key missing.
        ASSERT_EQ(reg::CreateKey(reg::Hive::LocalMachine, path, view, key), reg::ERROR_SUCCESS);
    }
    static void InstallMiddleware()
    {
        CreateKey(SdkKey, reg::View::Wow64_32);
        CreateKey(SdkKey, reg::View::Wow64_64);
    }

    // The text of a value; "<missing>" when the key or value is absent.
    static std::string Value(const std::u16string& path, reg::View view, const std::u16string& name)
    {
        // An absent key and an absent value give the same marker, so an empty result means that
        // the value exists and holds an empty text.
        reg::Key key;
        if (reg::OpenKey(reg::Hive::LocalMachine, path, view, key) != reg::ERROR_SUCCESS)
            return "<missing>";
        std::string text;
        if (reg::GetString(key, name, text) != reg::ERROR_SUCCESS)
            return "<missing>";
        return text;
    }
    static std::string Sdk(reg::View view, const std::u16string& name) { return Value(SdkKey, view, name); }
    static bool KeyExists(const std::u16string& path, reg::View view)
    {
        reg::Key key;
        // Any error from the open counts as absent, not just a missing key.
        return reg::OpenKey(reg::Hive::LocalMachine, path, view, key) == reg::ERROR_SUCCESS;
    }

    std::unique_ptr<TovrikSettings> store;
};

TEST_F(RegistryWriters, StartupEntryHoldsTheQuotedProgramOrStaysEmpty)
{
    CreateKey(RunKey, reg::View::Default);
    const std::u16string name = u"TVL Certificate Management Tool";

    store->WriteLaunchAtStartupRegistry(true);
    // The quotes keep a path with blanks together as one program name when the entry is run as a
    // command line.
    EXPECT_EQ(Value(RunKey, reg::View::Default, name), std::string("\"") + FakeExecutable + "\"");

    store->WriteLaunchAtStartupRegistry(false);
    // Switching off empties the value but does not delete it: a deleted value would read
    // "<missing>" and fail here.
    EXPECT_EQ(Value(RunKey, reg::View::Default, name), "");
}

TEST_F(RegistryWriters, WithoutTheKeysNothingIsCreated)
{
    store->WriteLaunchAtStartupRegistry(true);
    store->WritePINCacheRegistry(true);
    store->WriteLogRegistry(LogComponent::CSP);
    store->WriteLogRegistry(LogComponent::PKCS11);
    EXPECT_FALSE(KeyExists(RunKey, reg::View::Default));
    EXPECT_FALSE(KeyExists(SdkKey, reg::View::Wow64_32));
    EXPECT_FALSE(KeyExists(SdkKey, reg::View::Wow64_64));
    // Without a key opened, no location is reset either.
    store->SetCSPx86LogLocation("/custom/csp.log");
    // The CSP x86 switch is left at its default here. When a view does open, a log that is off
    // loses its custom location, as later tests show; here it has to stay.
    store->WriteLogRegistry(LogComponent::CSP);
    EXPECT_EQ(store->GetCSPx86LogLocation(), "/custom/csp.log");

    // The start-up entry is still written when only the SDK key is missing.
    CreateKey(RunKey, reg::View::Default);
    store->WriteLaunchAtStartupRegistry(true);
    EXPECT_NE(Value(RunKey, reg::View::Default, u"TVL Certificate Management Tool"), "<missing>");
    EXPECT_FALSE(KeyExists(SdkKey, reg::View::Wow64_64));
}

TEST_F(RegistryWriters, PinCacheIsTheSameInBothViews)
{
    InstallMiddleware();
    // On comes first, so the second pass also shows that an existing 00000001 is overwritten with
    // 00000000 in both views.
    for (bool enable : {true, false}) {
        store->WritePINCacheRegistry(enable);
        const char* expected = enable ? "00000001" : "00000000";
        EXPECT_EQ(Sdk(reg::View::Wow64_32, u"PINCACHE"), expected);
        EXPECT_EQ(Sdk(reg::View::Wow64_64, u"PINCACHE"), expected);
    }
}

TEST_F(RegistryWriters, EachViewReceivesItsOwnArchitecturesLogSettings)
{
    InstallMiddleware();
    // The x86 PKCS11 log is not set, so its two rows in the table expect the off value and the
    // default location.
    store->SetIsCSPx86LogEnabled(true);
    store->SetCSPx86LogLocation("/logs/csp32.log");
    store->SetIsCSPx64LogEnabled(true);
    store->SetCSPx64LogLocation("/logs/csp64.log");
    store->SetIsPKCS11x64LogEnabled(true);
    store->SetPKCS11x64LogLocation("/logs/p11-64.log");

    store->WriteLogRegistry(LogComponent::CSP);
    store->WriteLogRegistry(LogComponent::PKCS11);

    // The default file names are appended directly, so this text has to end in its own separator.
    const std::string log = FakeLogFolder;
    struct Case {
        reg::View view;
        const char16_t* name;
        std::string expected;
    };
    const Case cases[] = {
        {reg::View::Wow64_32, u"CSPLOG", "00000001"},
        {reg::View::Wow64_32, u"CSPDIR", "/logs/csp32.log"},
        {reg::View::Wow64_64, u"CSPLOG", "00000001"},
        {reg::View::Wow64_64, u"CSPDIR", "/logs/csp64.log"},
        {reg::View::Wow64_32, u"PKCLOG", "00000000"},
        {reg::View::Wow64_32, u"PKCDIR", log + "PKCS_x86.LOG"},
        {reg::View::Wow64_64, u"PKCLOG", "00000001"},
        {reg::View::Wow64_64, u"PKCDIR", "/logs/p11-64.log"},
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed name and view tell which row
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(Sdk(c.view, c.name), c.expected)
            << reg::Utf16ToUtf8(c.name) << (c.view == reg::View::Wow64_32 ? " 32" : " 64");
    // Switched-on logs keep their custom locations.
    EXPECT_EQ(store->GetCSPx86LogLocation(), "/logs/csp32.log");
    EXPECT_EQ(store->GetPKCS11x64LogLocation(), "/logs/p11-64.log");
}

TEST_F(RegistryWriters, LogSwitchedOffGoesBackToItsDefaultLocation)
{
    InstallMiddleware();
    store->SetIsCSPx86LogEnabled(false);
    store->SetCSPx86LogLocation("/custom/csp.log");
    store->SetIsPKCS11x64LogEnabled(false);
    store->SetPKCS11x64LogLocation("/custom/p11.log");

    store->WriteLogRegistry(LogComponent::CSP);
    store->WriteLogRegistry(LogComponent::PKCS11);
    // ReadEntries below looks at the file, and a change in the store does not reach the file until
    // a save.
    store->SaveWithHash();

    const std::string csp = std::string(FakeLogFolder) + "CSP_x86.LOG";
    const std::string p11 = std::string(FakeLogFolder) + "PKCS_x64.LOG";
    EXPECT_EQ(Sdk(reg::View::Wow64_32, u"CSPLOG"), "00000000");
    // The default path is expected here, so the location has to be reset before it is written to
    // the registry, not after.
    EXPECT_EQ(Sdk(reg::View::Wow64_32, u"CSPDIR"), csp);
    EXPECT_EQ(Sdk(reg::View::Wow64_64, u"PKCDIR"), p11);
    EXPECT_EQ(store->GetCSPx86LogLocation(), wxString(csp));

    const Entries entries = ReadEntries();
    EXPECT_EQ(ValueOf(entries, "CSPx86LogLocation"), csp);
    EXPECT_EQ(ValueOf(entries, "PKCS11x64LogLocation"), p11);
    EXPECT_EQ(ValueOf(entries, "Hash"), IndependentDigest(entries));
}

TEST_F(RegistryWriters, KeyStorageProviderLogsNeverReachTheRegistry)
{
    InstallMiddleware();
    store->SetIsKSPx86LogEnabled(false);
    store->SetKSPx86LogLocation("/custom/ksp.log");
    store->WriteLogRegistry(LogComponent::KSP);
    for (reg::View view : {reg::View::Wow64_32, reg::View::Wow64_64}) {
        reg::Key key;
        // This has to be an ASSERT: with a key that failed to open, names would stay empty and the
        // check below would pass for the wrong reason.
        ASSERT_EQ(reg::OpenKey(reg::Hive::LocalMachine, SdkKey, view, key), reg::ERROR_SUCCESS);
        std::vector<std::u16string> names;
        ASSERT_EQ(reg::EnumValues(key, names), reg::ERROR_SUCCESS);
        EXPECT_TRUE(names.empty());
    }
    // Unlike the CSP and PKCS11 logs, a switched-off KSP log keeps its custom location.
    EXPECT_EQ(store->GetKSPx86LogLocation(), "/custom/ksp.log");
}

TEST_F(RegistryWriters, OnlyTheViewThatOpensIsWrittenAndReset)
{
    CreateKey(SdkKey, reg::View::Wow64_64);
    store->SetCSPx86LogLocation("/custom/x86.log");
    store->SetCSPx64LogLocation("/custom/x64.log");
    store->WriteLogRegistry(LogComponent::CSP);

    EXPECT_FALSE(KeyExists(SdkKey, reg::View::Wow64_32));
    // The x64 log has not been switched on, so /custom/x64.log gives way to the default folder
    // plus CSP_x64.LOG.
    EXPECT_EQ(Sdk(reg::View::Wow64_64, u"CSPDIR"), std::string(FakeLogFolder) + "CSP_x64.LOG");
    // The x86 location is only reset together with its registry value.
    EXPECT_EQ(store->GetCSPx86LogLocation(), "/custom/x86.log");
}

}  // namespace
}  // namespace tovrik::test
