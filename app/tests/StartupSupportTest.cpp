/*
 * Checks the helpers a start of the program relies on: the extra button width per language, the
 * language folder, the loading of translation catalogs and the search for an instance that already
 * runs. The catalog tests change wxWidgets' process-wide translations object, so they reset it
 * before loading and again afterwards. The instance search runs against FakeLocator, which plays
 * the desktop and records activations and restores in one list; the test's message callback adds
 * to the same list, so the order of all three can be compared.
 */
#include "StartupSupport.h"

#include <gtest/gtest.h>

#include <wx/intl.h>
#include <wx/translation.h>

#include <filesystem>
#include <map>
#include <set>

namespace {

TEST(ExtraButtonWidth, ByLanguageAndInstalledCatalog)
{
    struct Case {
        const char* language;
        bool catalogInstalled;
        int width;
    };
    const Case cases[] = {
        {"Portuguese", true, 24}, {"Portuguese", false, 0}, {"Spanish", true, 60},
        {"Spanish", false, 0},    {"portuguese", true, 0},  {"English", true, 0},
        {"Bulgarian", true, 0},   {"", true, 0},
    };
    for (const Case& c : cases) {
        // Collects the catalog names the function asks about, so that a width earned through some
        // other language's catalog is noticed.
        std::set<wxString> asked;
        const int width = ExtraButtonWidth(c.language, [&](const wxString& name) {
            asked.insert(name);
            return c.catalogInstalled;
        });
        EXPECT_EQ(width, c.width) << c.language << " installed=" << c.catalogInstalled;
        // Only a non-zero width has to rest on a catalog lookup, and then on that language alone.
        // For a width of 0 the test leaves open whether anything was asked.
        if (c.width != 0) {
            EXPECT_EQ(asked, std::set<wxString>{c.language});
        }
    }
}

TEST(LanguageFolder, IsLanguageInsideTheProgramFolder)
{
    EXPECT_EQ(LanguageFolderOf("/opt/tovrik/bin"), "/opt/tovrik/bin/Language/");
    // The running program's folder is an absolute path.
    EXPECT_TRUE(ProgramFolder().StartsWith("/"));
    EXPECT_FALSE(ProgramFolder().EndsWith("/"));
}

// The English text is both the key looked up in the catalog and the message
// BringRunningInstanceForward must hand to its callback.
const char kKey[] = "Another program instance is already running.";

TEST(LoadCatalog, TranslatesWithoutAnySystemLocale)
{
    // Without a translations object wxGetTranslation returns its argument, so nothing loaded by an
    // earlier test can leak into these checks.
    wxTranslations::Set(nullptr);
    EXPECT_FALSE(LoadCatalog(TEST_CATALOG_DIR, "Spanish"));  // no such file
    EXPECT_EQ(wxGetTranslation(kKey), kKey);

    ASSERT_TRUE(LoadCatalog(TEST_CATALOG_DIR, "Portuguese"));
    EXPECT_EQ(wxGetTranslation(kKey),
              wxString::FromUTF8("Outra inst\xC3\xA2ncia do programa j\xC3\xA1 est\xC3\xA1 em execu\xC3\xA7\xC3\xA3o."));
    // Texts the catalog lacks stay English.
    EXPECT_EQ(wxGetTranslation("Login"), "Login");
    wxTranslations::Set(nullptr);
}

// DefaultLanguage comes from a file the user can edit: only the catalog
// languages, from the program's Language folder, are ever loaded.
TEST(LoadCatalog, OnlyKnownLanguagesFromTheLanguageFolder)
{
    namespace fs = std::filesystem;
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tovrik-languages-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "Language");
    fs::create_directories(root / "outside");
    const fs::path catalog = fs::path(TEST_CATALOG_DIR) / "Portuguese.mo";
    // French and portuguese get real catalog files too, so their refusal below comes from the name
    // and not from a missing file.
    for (const char* name : {"Portuguese", "Bulgarian", "Spanish", "French", "portuguese"})
        fs::copy_file(catalog, root / "Language" / (std::string(name) + ".mo"));
    fs::copy_file(catalog, root / "outside" / "evil.mo");
    const wxString languageDir = wxString::FromUTF8((root / "Language").string() + "/");

    struct Case {
        const char* language;
        bool loads;
    };
    // The table keeps only a pointer into this string, so it has to live as long as cases.
    const std::string evilAbsolute = (root / "outside" / "evil").string();
    // The last path begins with a known language and, once its dots are resolved, names
    // outside/evil: a check of the prefix alone would let it through.
    const Case cases[] = {
        {"Portuguese", true},      {"Bulgarian", true}, {"Spanish", true},
        {"English", false},        {"French", false},   {"portuguese", false},
        {"../outside/evil", false}, {evilAbsolute.c_str(), false},
        {"Portuguese/../../outside/evil", false},        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // A catalog left from the previous case would translate the key and hide a refusal.
        wxTranslations::Set(nullptr);
        EXPECT_EQ(IsCatalogAvailable(languageDir, wxString::FromUTF8(c.language)), c.loads);
        EXPECT_EQ(LoadCatalog(languageDir, wxString::FromUTF8(c.language)), c.loads);
        EXPECT_EQ(wxGetTranslation(kKey) != kKey, c.loads) << "texts are translated only when loaded";
    }
    wxTranslations::Set(nullptr);
    // A known language without its file stays English.
    fs::remove(root / "Language" / "Spanish.mo");
    // The name is still an accepted one here; only the file is gone, so this covers the other
    // reason for a false result.
    EXPECT_FALSE(LoadCatalog(languageDir, "Spanish"));
    fs::remove_all(root);
}

// Windows by caption, as a fake desktop, with what the search did to them.
class FakeLocator : public InstanceLocator {
public:
    std::map<wxString, unsigned long> windows;
    bool ownInstanceAnswers = false;
    std::vector<std::string> events;

    std::optional<unsigned long> FindWindow(const wxString& caption) override
    {
        const auto found = windows.find(caption);
        if (found == windows.end())
            return std::nullopt;
        return found->second;
    }
    void Restore(unsigned long window) override
    {
        events.push_back("restore " + std::to_string(window));
    }
    bool ActivateOwnInstance() override
    {
        events.push_back("activate own");
        // Whether the hidden instance reacted is set by each case; the attempt is recorded either
        // way.
        return ownInstanceAnswers;
    }
};

TEST(BringRunningInstanceForward, Cases)
{
    struct Case {
        const char* name;
        std::map<int, unsigned long> windows;  // caption index -> window
        bool ownInstanceAnswers;
        bool broughtForward;
        std::vector<std::string> events;
    };
    // Captions are tried in index order. With windows at 0 and at our own caption, 0 wins: the
    // message comes first, window 10 is restored and our own instance is never activated. With
    // only index 4 present, our own caption is passed on the way, so "activate own" precedes
    // "tell".
    const Case cases[] = {
        {"own caption: no message, restored", {{kOwnCaption, 30}}, false, true,
         {"activate own", "restore 30"}},
        {"own instance hidden: asked to show itself", {}, true, true, {"activate own"}},
        {"older edition: message first, then restore", {{0, 10}, {kOwnCaption, 30}}, true, true,
         {"tell", "restore 10"}},
        {"last caption", {{4, 50}}, false, true, {"activate own", "tell", "restore 50"}},
        {"nothing found: start anyway", {}, false, false, {"activate own"}},
    };
    for (const Case& c : cases) {
        FakeLocator locator;
        // The index is turned into the caption text, because the locator is asked by caption.
        for (const auto& [index, window] : c.windows)
            locator.windows[kInstanceCaptions[index]] = window;
        locator.ownInstanceAnswers = c.ownInstanceAnswers;
        const bool result = BringRunningInstanceForward(locator, [&](const wxString& message) {
            EXPECT_EQ(message, kKey);
            locator.events.push_back("tell");
        });
        EXPECT_EQ(result, c.broughtForward) << c.name;
        EXPECT_EQ(locator.events, c.events) << c.name;
    }
}

TEST(InstanceCaptions, OwnCaptionIsUtf8Correct)
{
    EXPECT_EQ(kInstanceCaptions[kOwnCaption].utf8_string(),
              "TVL Gerenciador de Certificados - Utilit\xC3\xA1rios");
}

}  // namespace
