// The certificate manager's texts fit its controls in English and in
// Portuguese. With TOVRIK_SCREENSHOT_DIR set, pictures of each window are
// kept there for a person to look at.
#include "GuiHarness.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/translation.h>

#include "TestSupport.h"
#include "LayoutFixture.h"

using namespace guitest;
using namespace mgrtest;

namespace {

class CertificateManagerLayoutTest : public LanguageTest {
public:
    // The label must fit the control at the control's own font.
    static void ExpectFits(wxWindow* control, const wxString& text, int padding)
    {
        const int width = control->GetTextExtent(text).x + padding;
        EXPECT_LE(width, control->GetSize().x)
            << control->GetName() << ": \"" << text.utf8_string() << "\"";
    }
};

TEST_P(CertificateManagerLayoutTest, TextsFitTheirControls)
{
    LoadPfx(Files().pfxAes);
    Pkcs11Tool({"--login", "--pin", "1234", "--keypairgen", "--key-type", "rsa:1024", "--id", "0102"});
    OpenManager();
    SelectRow("Alice Example [Alice Example]");
    Shoot(manager, "certificate-manager");

    EXPECT_GT(ExpectTextsFit(manager, wxString("certificate manager, ") + GetParam()), 0);
    // The longest sentences the message line shows.
    wxWindow* line = FindNamedWindow("ID_LBE_MESSAGE", manager);
    for (const char* text :
         {"Preparing to set Windows logon default certificate . . .",
          "Windows logon default certificate has been set successfully.",
          "Certificate has not been set as Windows logon default certificate because the "
          "operation was cancelled.",
          "Failed to import the certificate. Token already has the maximum number of "
          "certificates.",
          "No certificate has been imported because the operation was cancelled.",
          "Certificate has not been exported because the operation was cancelled."}) {
        wxString shown;
        // A joined sentence is translated in its parts.
        const wxString english = wxString::FromUTF8(text);
        const int split = english.Find(". ");
        if (split != wxNOT_FOUND && english.StartsWith("Failed"))
            shown = wxGetTranslation(english.Left(split + 1)) + " " +
                    wxGetTranslation(english.Mid(split + 2));
        else
            shown = wxGetTranslation(english);
        // The line wraps: every row fits, and all rows fit its height.
        manager->ShowMessage(shown);
        const wxArrayString rows = wxSplit(line->GetLabel(), '\n', '\0');
        for (const wxString& row : rows)
            ExpectFits(line, row, 0);
        EXPECT_LE(static_cast<int>(rows.size()) * line->GetCharHeight(), line->GetSize().y)
            << shown.utf8_string();
    }
    Shoot(manager, "long-message");
    EXPECT_GT(ExpectTextsFit(manager, "long message"), 0);

    // The confirmation and the password prompt.
    ExpectDialog(wxString::Format("Tovrik - %s", _("Set Window Logon Default Certificate")),
                 [this](wxDialog& dlg) {
                     Shoot(&dlg, "confirm-default");
                     EXPECT_GT(ExpectTextsFit(&dlg, "confirmation"), 0);
                     PressButton("ID_BTN_NO", &dlg);
                 });
    Press("ID_BTN_SET_AS_DEFAULT");
    manager->SetFileChooser({nullptr, [](wxWindow*, int& filter) {
                                 filter = 0;
                                 return wxString::FromUTF8(Files().pfxAes);
                             }});
    ExpectDialog(wxString::Format("Tovrik - %s", _("P12/PFX Password Required")),
                 [this](wxDialog& dlg) {
                     Shoot(&dlg, "pfx-password");
                     EXPECT_GT(ExpectTextsFit(&dlg, "password prompt"), 0);
                     PressButton("ID_BTN_CANCEL", &dlg);
                 });
    Press("ID_BTN_IMPORT");
    // The buttons are back as the selected certificate allows.
    for (const char* name : {"ID_BTN_VIEW", "ID_BTN_EXPORT", "ID_BTN_IMPORT", "ID_BTN_DELETE",
                             "ID_BTN_DELETE_ALL", "ID_BTN_SET_AS_DEFAULT"})
        EXPECT_TRUE(FindNamedWindow(name, manager)->IsEnabled()) << name;
    Shoot(manager, "import-cancelled");

    // The viewer, from the program folder.
    manager->SetViewerLibraryPath(wxString::FromUTF8(mwtest::BinDir() + "/libtessalin.so"));
    SelectRow("Alice Example [Alice Example]");
    ExpectDialog(wxString::Format("Tovrik - %s", _("Certificate Details")), [this](wxDialog& dlg) {
        Shoot(&dlg, "viewer");
        EXPECT_GT(ExpectTextsFit(&dlg, "viewer"), 0);
        PressButton("ID_BTN_CLOSE", &dlg);
    });
    Press("ID_BTN_VIEW");
    EXPECT_EQ(Message(), _("Certificate Details window has been closed."));
}

INSTANTIATE_TEST_SUITE_P(Languages, CertificateManagerLayoutTest,
                         ::testing::Values("English", "Portuguese"));

}  // namespace
