// CatalogFixture.h - tests that read texts through the compiled Portuguese
// catalog of the program folder ($TOVRIK_BIN_DIR/Language/Portuguese.mo).
//
// The machine needs no pt_BR system locale: the catalog is handed to the
// translation lookup directly, the way the utility names its catalogs (the
// file is named after the language, not after a locale folder).
#ifndef TOVRIK_TEST_CATALOG_FIXTURE_H
#define TOVRIK_TEST_CATALOG_FIXTURE_H

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/translation.h>

#include <cstdlib>
#include <functional>

namespace tovrik::test {

// Loads <folder>/<domain>.mo as the pt_BR translation of <domain>.
class LanguageFolderLoader : public wxTranslationsLoader {
public:
    explicit LanguageFolderLoader(const wxString& folder) : folder(folder) {}

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override
    {
        if (lang != "pt_BR")
            return nullptr;
        return wxMsgCatalog::CreateFromFile(CatalogPath(domain), domain);
    }

    wxArrayString GetAvailableTranslations(const wxString& domain) const override
    {
        wxArrayString languages;
        if (wxFileName::FileExists(CatalogPath(domain)))
            languages.push_back("pt_BR");
        return languages;
    }

private:
    wxString CatalogPath(const wxString& domain) const
    {
        return wxFileName(folder, domain + ".mo").GetFullPath();
    }
    wxString folder;
};

class PortugueseCatalogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* binDir = std::getenv("TOVRIK_BIN_DIR");
        ASSERT_NE(binDir, nullptr) << "TOVRIK_BIN_DIR names the program folder";
        folder = wxFileName(wxString::FromUTF8(binDir), "Language").GetFullPath();
        ASSERT_TRUE(wxFileName::FileExists(folder + "/Portuguese.mo")) << folder;
        ASSERT_TRUE(Install());
    }

    void TearDown() override { wxTranslations::Set(nullptr); }

    // What `produce` gives with no catalog loaded: the English text.
    wxString EnglishOf(const std::function<wxString()>& produce)
    {
        wxTranslations::Set(nullptr);
        const wxString english = produce();
        Install();
        return english;
    }

private:
    bool Install()
    {
        auto* translations = new wxTranslations;
        wxTranslations::Set(translations);   // owned from here on
        translations->SetLoader(new LanguageFolderLoader(folder));
        translations->SetLanguage("pt_BR");
        return translations->AddCatalog("Portuguese");
    }

    wxString folder;
};

}  // namespace tovrik::test

#endif
