// The data object manager, the secret key manager and its properties
// dialog fit their texts in English and in Portuguese. With
// TOVRIK_SCREENSHOT_DIR set, pictures of each window are kept there.
#include "GuiHarness.h"

#include <wx/translation.h>

#include <fstream>

#include "TestSupport.h"
#include "DataObjectManagerDlg.h"
#include "LayoutFixture.h"
#include "SecretKeyManagerDlg.h"
#include "SecretKeyPropertiesDlg.h"

using namespace guitest;
using namespace mgrtest;

namespace {

// Both tests below run once per language listed at the foot of the file, so two tests make four
// runs. The class adds nothing to LanguageTest; it gives this suite a name of its own to
// instantiate.
class ObjectManagersLayoutTest : public LanguageTest {};

TEST_P(ObjectManagersLayoutTest, DataObjectManagerFits)
{
    const std::string file = mwtest::TestRoot() + "/layout-data.bin";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the tool is told to read the file.
    std::ofstream(file) << "payload";
    for (const char* label : {"Payroll settings", "Mail signature"})
        Pkcs11Tool({"--login", "--pin", "1234", "--write-object", file, "--type", "data", "--label",
                    label, "--application-label", "Office Suite"});
    // Created with new and ended with Destroy, as wxWidgets wants for top-level windows; it must
    // not be deleted directly.
    auto* manager = new DataObjectManagerDlg(MakeContext());
    manager->Show();
    FindControl<wxListCtrl>("ID_LIST_ITEMS", manager)
        ->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    // The condition is never true, so this is a plain pause before the picture and not a wait for
    // a result.
    RunUntil([] { return false; }, 200);
    Shoot(manager, "data-object-manager");
    EXPECT_GT(ExpectTextsFit(manager, Context("data object manager")), 0);
    // The expectation is set before the button that opens the dialog is pressed. The title goes
    // through wxGetTranslation so that it matches in both languages, and the handler answers No,
    // which declines the deletion.
    ExpectDialog(wxString("Tovrik - ") + wxGetTranslation("Delete Data Object"), [&](wxDialog& dlg) {
        Shoot(&dlg, "data-object-delete");
        EXPECT_GT(ExpectTextsFit(&dlg, Context("delete data object")), 0);
        PressButton("ID_BTN_NO", &dlg);
    });
    PressButton("ID_BUTTON_DELETE", manager);
    RunUntil([manager] { return !manager->IsWorking(); }, 5000);
    manager->Destroy();
}

// Adds a key through the dialog first, so that the manager has a row to select and the edit dialog
// has a key to show.
TEST_P(ObjectManagersLayoutTest, SecretKeyManagerAndPropertiesFit)
{
    auto* manager = new SecretKeyManagerDlg(MakeContext());
    manager->Show();
    // Add: shown with its defaults, then "Set Value" with Triple DES.
    ExpectDialog(wxString("Tovrik - ") + wxGetTranslation("Secret Key Properties"),
                 [&](wxDialog& dlg) {
                     Shoot(&dlg, "secret-key-add");
                     EXPECT_GT(ExpectTextsFit(&dlg, Context("secret key properties, add")), 0);
                     PressButton("ID_BUTTON_ADD", &dlg);
                 });
    PressButton("ID_BUTTON_ADD", manager);
    // This is an assertion and not an expectation because the following steps select row 0, which
    // relies on the add having finished.
    ASSERT_TRUE(RunUntil([manager] { return !manager->IsWorking(); }, 10000));
    FindControl<wxListCtrl>("ID_LISTCTRL_SECRETKEYS", manager)
        ->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    RunUntil([] { return false; }, 200);
    Shoot(manager, "secret-key-manager");
    EXPECT_GT(ExpectTextsFit(manager, Context("secret key manager")), 0);

    ExpectDialog(wxString("Tovrik - ") + wxGetTranslation("Secret Key Properties"),
                 [&](wxDialog& dlg) {
                     Shoot(&dlg, "secret-key-edit");
                     EXPECT_GT(ExpectTextsFit(&dlg, Context("secret key properties, edit")), 0);
                     // Closes the edit dialog without pressing its confirming button; here only
                     // the layout matters.
                     dlg.Close();
                 });
    PressButton("ID_BUTTON_EDIT", manager);
    RunUntil([manager] { return !manager->IsWorking(); }, 5000);
    manager->Destroy();
}

INSTANTIATE_TEST_SUITE_P(Languages, ObjectManagersLayoutTest,
                         ::testing::Values("English", "Portuguese"));

}  // namespace
