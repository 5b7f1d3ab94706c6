// The settings file: defaults and their order, the digest, the tamper check,
// saving, and the private folder.
#include "TovrikSettings.h"

#include "SettingsTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>

namespace tovrik::test {
namespace {

// The order in which a new file lists its entries.
const std::vector<std::string> FileOrder = {
    "DefaultLanguage", "IsLaunchAtStartup", "IsMinimizeToTray", "IsAskOnExit",
    "IsAskChangeDefaultPin", "IsAutoLogout", "AutoLogoutTime", "IsInstallCertificate",
    "IsRemoveCertificate", "IsPINCacheEnabled", "TokenLabel", "IsAppendSerialNumberToLabel",
    "MaxRSAKeyPairs", "UserPINType", "UserPINDefaultValue", "UserPINErrorLimit",
    "UserPINMinLength", "UserPINMaxLength", "RandomUserPINLength", "IsRandomUserPINUseNumbers",
    "IsRandomUserPINUseUppercaseLetters", "IsRandomUserPINUseLowercaseLetters",
    "IsRandomUserPINUseSymbols", "SOPINType", "SOPINDefaultValue", "SOPINErrorLimit",
    "SOPINMinLength", "SOPINMaxLength", "RandomSOPINLength", "IsRandomSOPINUseNumbers",
    "IsRandomSOPINUseUppercaseLetters", "IsRandomSOPINUseLowercaseLetters",
    "IsRandomSOPINUseSymbols", "IsCSPx86LogEnabled", "CSPx86LogLocation", "IsCSPx64LogEnabled",
    "CSPx64LogLocation", "IsKSPx86LogEnabled", "KSPx86LogLocation", "IsKSPx64LogEnabled",
    "KSPx64LogLocation", "IsPKCS11x86LogEnabled", "PKCS11x86LogLocation",
    "IsPKCS11x64LogEnabled", "PKCS11x64LogLocation", "Hash"};

// SHA-1 of the defaults' concatenation with the log folder /opt/tovrik/Middleware/Logs/
// (1158 input bytes), computed outside this code base.
const char* const DefaultsDigest = "edbebd9f7a7a4243b2dc43a05428b121e92ad73e";

using SettingsStore = SettingsFolderTest;

// Opening has effects: it creates a missing file with the defaults and removes a damaged one.
// Tests that call this without keeping the result just want that effect, as the store is closed
// again at once.
std::unique_ptr<TovrikSettings> OpenStore(const fs::path& folder)
{
    return std::make_unique<TovrikSettings>(wxString::FromUTF8(folder.string()),
                                            wxString::FromUTF8(FakeExecutable));
}

mode_t ModeOf(const fs::path& path)
{
    // stat follows links, so for a linked folder this gives the mode of the target.
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST_F(SettingsStore, FirstStartWritesEveryDefaultInFileOrderWithItsDigestLast)
{
    auto store = OpenStore(folder);
    EXPECT_FALSE(store->IsTampered());
    ASSERT_TRUE(fs::exists(File()));
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(File()), 0600u);

    const Entries entries = ReadEntries();
    std::vector<std::string> keys;
    for (const auto& entry : entries)
        keys.push_back(entry.first);
    // The whole list is compared, so a missing, extra or moved entry fails, and Hash has to be
    // last.
    EXPECT_EQ(keys, FileOrder);

    const std::string hash = ValueOf(entries, "Hash");
    // The two checks catch different changes. A changed default value breaks the comparison with
    // the constant but still matches the digest recomputed from the entries; a changed digest
    // method breaks both.
    EXPECT_EQ(hash, DefaultsDigest);
    EXPECT_EQ(hash, IndependentDigest(entries));

    const std::string log = FakeLogFolder;
    const Entries expectedValues = {
        {"DefaultLanguage", "Portuguese"}, {"IsAskOnExit", "1"}, {"IsMinimizeToTray", "0"},
        {"AutoLogoutTime", "1"}, {"TokenLabel", "TVL Card OS 5"}, {"UserPINDefaultValue", "40718293"},
        {"SOPINDefaultValue", "40718293"}, {"UserPINErrorLimit", "5"}, {"MaxRSAKeyPairs", "10"},
        {"IsPINCacheEnabled", "1"}, {"CSPx86LogLocation", log + "CSP_x86.LOG"},
        {"KSPx64LogLocation", log + "KSP_x64.LOG"}, {"PKCS11x64LogLocation", log + "PKCS_x64.LOG"},
    };
    for (const auto& [key, value] : expectedValues)
        EXPECT_EQ(ValueOf(entries, key), value) << key;

    // The getters turn the stored text into typed values: "1" becomes true, "0" false and "10" the
    // number 10.
    EXPECT_EQ(store->GetDefaultLanguage(), "Portuguese");
    EXPECT_TRUE(store->GetIsAskOnExit());
    EXPECT_FALSE(store->GetIsLaunchAtStartup());
    EXPECT_EQ(store->GetMaxRSAKeyPairs(), 10);
    EXPECT_EQ(store->GetUserPINMinLength(), 4);
    EXPECT_EQ(store->GetTokenLabel(), "TVL Card OS 5");
    EXPECT_EQ(store->GetPKCS11x86LogLocation(), wxString(log + "PKCS_x86.LOG"));
    EXPECT_TRUE(store->GetIsPINCacheEnabled());
}

TEST_F(SettingsStore, KeyTableIsInDigestOrder)
{
    // Sizes are compared first and fatally, so the loop cannot index past the end of the shorter
    // table.
    ASSERT_EQ(TovrikSettings::SettingsKeys.size(), DigestOrder.size());
    // The order matters because the digest is taken over a concatenation. Moving one key in the
    // table would give another digest for the same values, and files saved earlier would then read
    // as tampered.
    for (size_t i = 0; i < DigestOrder.size(); ++i)
        EXPECT_EQ(TovrikSettings::SettingsKeys[i], DigestOrder[i]) << i;
}

TEST_F(SettingsStore, ReopeningAnIntactFileChangesNothing)
{
    OpenStore(folder);
    const std::string before = ReadBytes();
    auto store = OpenStore(folder);
    EXPECT_FALSE(store->IsTampered());
    // Closed before the bytes are compared, so that a write from the destructor would be noticed
    // too.
    store.reset();
    EXPECT_EQ(ReadBytes(), before);
}

TEST_F(SettingsStore, TamperTable)
{
    // Each edit works on the parsed entries of a fresh default file, which are then written back
    // without a new digest unless the edit makes one.
    struct Case {
        const char* what;
        std::function<void(Entries&)> edit;
        bool tampered;
    };
    // Returns an edit that replaces the value of one key. The captured pointers refer to string
    // literals, so they stay valid until the row runs; a key that is not found leaves the entries
    // unchanged.
    auto set = [](const char* key, const char* value) {
        return [=](Entries& entries) {
            for (auto& entry : entries)
                if (entry.first == key)
                    entry.second = value;
        };
    };
    auto remove = [](const char* key) {
        return [=](Entries& entries) {
            std::erase_if(entries, [&](const auto& entry) { return entry.first == key; });
        };
    };
    // Edited and removed entries keep the old Hash, so they no longer match. The upper-case row
    // shows that the digest is compared by exact characters. Unknown keys and line order do not
    // enter the digest, so those two rows are accepted.
    const Case cases[] = {
        {"edited value", set("IsAskOnExit", "0"), true},
        {"edited label", set("TokenLabel", "Mine"), true},
        {"removed Hash", remove("Hash"), true},
        {"removed key with a value", remove("TokenLabel"), true},
        {"upper-case Hash",
         [](Entries& entries) {
             for (auto& entry : entries)
                 if (entry.first == "Hash")
                     std::transform(entry.second.begin(), entry.second.end(), entry.second.begin(),
                                    [](unsigned char c) { return std::toupper(c); });
         },
         true},
        // The toolkit ends a line at a lone carriage return: it would read
        // "Mine" with this digest and a stray line after it, which the store
        // never writes.
        {"carriage return inside a value, digest remade for what the toolkit reads",
         [](Entries& entries) {
             for (auto& entry : entries)
                 if (entry.first == "TokenLabel")
                     entry.second = "Mine";
             // Taken while the label is plain "Mine", so the stored Hash agrees with what the
             // toolkit would read. The digest alone would accept this file; the stray line has to
             // be noticed in another way.
             const std::string digest = IndependentDigest(entries);
             for (auto& entry : entries) {
                 if (entry.first == "TokenLabel")
                     entry.second = "Mine\rstray line";
                 if (entry.first == "Hash")
                     entry.second = digest;
             }
         },
         true},
        {"untouched", [](Entries&) {}, false},
        {"added unknown key", [](Entries& entries) { entries.emplace_back("Colour", "blue"); }, false},
        {"lines reordered", [](Entries& entries) { std::reverse(entries.begin(), entries.end()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row starts from a new default file, so no row depends on what the one before it
        // left or deleted.
        fs::remove_all(folder);
        OpenStore(folder);
        Entries entries = ReadEntries();
        c.edit(entries);
        WriteEntries(entries);

        auto store = OpenStore(folder);
        EXPECT_EQ(store->IsTampered(), c.tampered);
        // A tampered file is removed by the opening itself, before the store is used or closed.
        EXPECT_EQ(fs::exists(File()), !c.tampered);
        store.reset();
        // Closing a tampered store writes nothing back.
        EXPECT_EQ(fs::exists(File()), !c.tampered);
    }
    // After a deleted file the next start writes the defaults again.
    auto store = OpenStore(folder);
    EXPECT_FALSE(store->IsTampered());
    EXPECT_EQ(ValueOf(ReadEntries(), "Hash"), DefaultsDigest);
}

TEST_F(SettingsStore, Latin1LabelRoundTrips)
{
    // Both accented letters lie within Latin-1, ÿ being its last character, U+00FF.
    const wxString label = wxString::FromUTF8("Évora ÿ");
    {
        auto store = OpenStore(folder);
        store->SetTokenLabel(label);
        store->SaveWithHash();
    }
    const Entries entries = ReadEntries();
    EXPECT_EQ(ValueOf(entries, "TokenLabel"), "Évora ÿ");
    // Both accented letters enter the digest as '_'.
    EXPECT_EQ(ValueOf(entries, "Hash"), IndependentDigest(entries));

    auto reopened = OpenStore(folder);
    EXPECT_FALSE(reopened->IsTampered());
    // The digest sees the same '_' for either letter, so this comparison is what shows that the
    // letters themselves came back.
    EXPECT_EQ(reopened->GetTokenLabel(), label);
}

// A folder name may hold any character but '/' and NUL; whatever a saved
// setting holds, the next start reads it back and finds its digest sound.
TEST_F(SettingsStore, TextsWithLineBreaksQuotesAndBlanksSurviveTheNextStart)
{
    // These texts hold what a line-based file could misread: line ends, a tab, a backslash, quotes
    // at both ends, outer blanks, and the signs that start a comment.
    const char* const values[] = {
        "/logs/a\rb/CSP.LOG", "/logs/a\nb/CSP.LOG", "/logs/a\r\nb", "/logs/tab\there",
        "/logs/back\\slash", "\"/logs/quoted\"", "  /logs/blanks  ", "/logs/semi;colon#hash",
    };
    for (const char* value : values) {
        SCOPED_TRACE(value);
        fs::remove_all(folder);
        {
            auto store = OpenStore(folder);
            store->SetCSPx86LogLocation(wxString::FromUTF8(value));
            // The block ends after the save, so the first store is closed before the file is
            // opened again.
            ASSERT_TRUE(store->SaveWithHash());
        }
        auto reopened = OpenStore(folder);
        EXPECT_FALSE(reopened->IsTampered());
        // An accepted digest is not enough here: the text has to come back character for
        // character, including its outer blanks and quotes.
        EXPECT_EQ(reopened->GetCSPx86LogLocation(), wxString::FromUTF8(value));
    }
}

TEST_F(SettingsStore, SetterWithoutSaveNeverReachesTheFile)
{
    OpenStore(folder);
    // The comparison is made against the bytes of a default file, once while the changed store is
    // open and once after it has closed.
    const std::string before = ReadBytes();
    {
        auto store = OpenStore(folder);
        store->SetIsAskOnExit(false);
        store->SetTokenLabel("Unsaved");
        store->SetMaxRSAKeyPairs(3);
        EXPECT_EQ(store->GetTokenLabel(), "Unsaved");   // memory holds it
        EXPECT_EQ(ReadBytes(), before);
    }
    // Not even closing the store writes the unsaved values.
    EXPECT_EQ(ReadBytes(), before);
    auto reopened = OpenStore(folder);
    EXPECT_FALSE(reopened->IsTampered());
    // The default true is read again, so the unsaved false was lost with its store.
    EXPECT_TRUE(reopened->GetIsAskOnExit());
}

TEST_F(SettingsStore, SaveWithHashWritesValuesAndAMatchingDigest)
{
    {
        auto store = OpenStore(folder);
        store->SetIsAskOnExit(false);
        store->SetMaxRSAKeyPairs(3);
        store->SetSOPINDefaultValue("12345678");
        // One save stores the three changed settings together with a new digest.
        EXPECT_TRUE(store->SaveWithHash());
    }
    const Entries entries = ReadEntries();
    EXPECT_EQ(ValueOf(entries, "IsAskOnExit"), "0");
    EXPECT_EQ(ValueOf(entries, "MaxRSAKeyPairs"), "3");
    // Recomputed from the saved entries and not compared with DefaultsDigest, which holds only for
    // unchanged defaults.
    EXPECT_EQ(ValueOf(entries, "Hash"), IndependentDigest(entries));
    EXPECT_EQ(ModeOf(File()), 0600u);

    auto reopened = OpenStore(folder);
    EXPECT_FALSE(reopened->IsTampered());
    EXPECT_FALSE(reopened->GetIsAskOnExit());
    EXPECT_EQ(reopened->GetMaxRSAKeyPairs(), 3);
    EXPECT_EQ(reopened->GetSOPINDefaultValue(), "12345678");
}

TEST_F(SettingsStore, SaveWithHashTellsWhenTheFileCannotBeWritten)
{
    // The store is opened while the path is still good, so it has a file path and fails only when
    // it tries to save.
    auto store = OpenStore(folder);
    // A folder where the file should be: the new file cannot replace it.
    fs::remove(File());
    fs::create_directory(File());
    store->SetMaxRSAKeyPairs(2);
    EXPECT_FALSE(store->SaveWithHash());
    // A failed save does not roll back the setting in memory.
    EXPECT_EQ(store->GetMaxRSAKeyPairs(), 2);
}

TEST_F(SettingsStore, MissingEntriesReadAsFalseZeroAndEmpty)
{
    OpenStore(folder);
    Entries entries = ReadEntries();
    // The old Hash is dropped with the three entries, because it was made with their values and
    // would mark the file as tampered.
    std::erase_if(entries, [](const auto& entry) {
        return entry.first == "IsAskOnExit" || entry.first == "AutoLogoutTime" ||
               entry.first == "TokenLabel" || entry.first == "Hash";
    });
    // The digest is computed before the new entry is added, so it covers just the entries that
    // remain.
    entries.emplace_back("Hash", IndependentDigest(entries));
    WriteEntries(entries);

    auto store = OpenStore(folder);
    // A tampered store would make the checks below meaningless, so the test stops here in that
    // case.
    ASSERT_FALSE(store->IsTampered());
    EXPECT_FALSE(store->GetIsAskOnExit());
    // The default for this entry is 1, so 0 shows that an entry missing from an accepted file is
    // not filled in with its default.
    EXPECT_EQ(store->GetAutoLogoutTime(), 0);
    EXPECT_EQ(store->GetTokenLabel(), "");
    // An entry that was left in the file still reads its stored value.
    EXPECT_TRUE(store->GetIsInstallCertificate());
}

// Values are read with environment references expanded (the file format's
// default): the digest covers the expanded text, so a label holding $NAME
// survives a restart only while NAME keeps its value.
TEST_F(SettingsStore, EnvironmentReferencesExpandOnRead)
{
    setenv("TOVRIK_TEST_LABEL_PART", "xyz", 1);
    {
        auto store = OpenStore(folder);
        store->SetTokenLabel("A$TOVRIK_TEST_LABEL_PART");
        // The getter expands the reference at once, even before a save: A followed by xyz gives
        // "Axyz".
        EXPECT_EQ(store->GetTokenLabel(), "Axyz");
        store->SaveWithHash();
    }
    // The file keeps the reference as typed; expansion happens on reading and is not written back.
    EXPECT_EQ(ValueOf(ReadEntries(), "TokenLabel"), "A$TOVRIK_TEST_LABEL_PART");
    // The variable still holds xyz, so the label expands to "Axyz" again and the digest matches.
    EXPECT_FALSE(OpenStore(folder)->IsTampered());

    setenv("TOVRIK_TEST_LABEL_PART", "other", 1);
    // The label now expands to "Aother" while Hash was made for "Axyz", so the unchanged file
    // counts as tampered.
    EXPECT_TRUE(OpenStore(folder)->IsTampered());
    unsetenv("TOVRIK_TEST_LABEL_PART");
}

TEST_F(SettingsStore, EnvironmentNamesTheFolder)
{
    // The store below is built without arguments, so this variable is what tells it which folder
    // to use; it has to be set first.
    setenv("TOVRIK_CONFIG_DIR", folder.c_str(), 1);
    {
        TovrikSettings store;
        EXPECT_EQ(store.GetFilePath().utf8_string(), File().string());
    }
    // Cleared so that a store built later in this process without arguments is not sent to this
    // test's folder.
    unsetenv("TOVRIK_CONFIG_DIR");
    EXPECT_TRUE(fs::exists(File()));
}

TEST_F(SettingsStore, OwnFolderIsNarrowedToTheUser)
{
    fs::create_directories(folder);
    // Set with chmod because the mode of a newly created folder is limited by the process's umask.
    chmod(folder.c_str(), 0777);
    OpenStore(folder);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_TRUE(fs::exists(File()));
}

// A folder that is a link, or that belongs to someone else, is not used:
// the settings then live in memory for this run.
TEST_F(SettingsStore, LinkedFolderIsNotUsed)
{
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    // The target belongs to this user and is already 0700, so the link is the one thing left to
    // refuse.
    chmod(elsewhere.c_str(), 0700);
    fs::create_directory_symlink(elsewhere, folder);

    auto store = OpenStore(folder);
    EXPECT_FALSE(store->IsTampered());
    EXPECT_TRUE(store->GetFilePath().empty());
    EXPECT_TRUE(store->GetIsAskOnExit());   // the defaults, in memory
    store->SetTokenLabel("Kept in memory");
    EXPECT_FALSE(store->SaveWithHash());   // nothing reached a file
    EXPECT_EQ(store->GetTokenLabel(), "Kept in memory");
    store.reset();
    // Neither opening, saving nor closing the store wrote anything through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(SettingsStore, ForeignFolderIsNotUsed)
{
    // Only root can give a folder away. Root could also write to that folder whatever its mode, so
    // a refusal here has to come from a look at the owner, not from a failed write.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    // Wide open, so that any narrowing by the store would show in the last check.
    chmod(folder.c_str(), 0777);

    auto store = OpenStore(folder);
    EXPECT_TRUE(store->GetFilePath().empty());
    // The attempt is made so that the check below covers saving as well as opening and closing.
    store->SaveWithHash();
    store.reset();
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_EQ(ModeOf(folder), 0777u);   // someone else's folder is left alone
}

}  // namespace
}  // namespace tovrik::test
