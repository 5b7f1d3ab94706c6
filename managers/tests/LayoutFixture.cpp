/*
 * Wraps the manager fixture in one language: the catalog is loaded before any card or window is
 * prepared and dropped after that fixture's tear-down, and the language also goes into picture
 * names and failure texts.
 */
#include "LayoutFixture.h"

#include "GuiHarness.h"

#include <wx/translation.h>

#include <cstdlib>

#include "TestSupport.h"
#include "StartupSupport.h"

using namespace guitest;

namespace mgrtest {

void LanguageTest::SetUp()
{
    const wxString language = GetParam();
    if (language != "English") {
        ASSERT_TRUE(LoadCatalog(wxString::FromUTF8(mwtest::BinDir() + "/Language/"), language));
    }
    ManagerTest::SetUp();
}

void LanguageTest::TearDown()
{
    ManagerTest::TearDown();
    // The toolkit owns the installed translations object; setting null deletes it, so the next
    // language starts without this catalog.
    wxTranslations::Set(nullptr);
}

void LanguageTest::Shoot(wxWindow* window, const char* name)
{
    const char* folder = std::getenv("TOVRIK_SCREENSHOT_DIR");
    if (folder == nullptr)
        return;
    // Let the toolkit draw what changed before the picture is taken; only
    // when pictures are asked for.
    RunUntil([] { return false; }, 300);
    SaveScreenshot(window, wxString::Format("%s/%s-%s.png", folder, name, GetParam()));
}

wxString LanguageTest::Context(const char* window) const
{
    return wxString::Format("%s, %s", window, GetParam());
}

}  // namespace mgrtest
