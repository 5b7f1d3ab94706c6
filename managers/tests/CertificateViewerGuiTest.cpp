// The certificate viewer, opened by View, in English and in Portuguese:
// what a person reads first, each value checked against openssl, the whole
// certificate below, its texts fitting, and Esc and Close both closing it.
// With TOVRIK_SCREENSHOT_DIR set, a picture of it is kept there.
#include "GuiHarness.h"

#include <wx/textctrl.h>
#include <wx/translation.h>
#include <wx/uiaction.h>

#include <algorithm>

#include "LayoutFixture.h"
#include "TestSupport.h"

using namespace guitest;
using namespace mgrtest;

namespace {

// What openssl prints after "name=" for the DER certificate and options.
std::string OpenSslField(const std::string& file, std::vector<std::string> options)
{
    std::vector<std::string> args = {"x509", "-inform", "DER", "-in", file, "-noout"};
    args.insert(args.end(), options.begin(), options.end());
    const std::string line = OpenSsl(args);
    const size_t start = line.find('=') + 1;
    return line.substr(start, line.find_last_not_of("\r\n") + 1 - start);
}

// "AB:CD" as the viewer writes bytes: "AB CD".
wxString Blanks(std::string colons)
{
    std::replace(colons.begin(), colons.end(), ':', ' ');
    return wxString::FromUTF8(colons);
}

// A value may wrap onto more rows than one.
wxString Flat(wxString text)
{
    text.Replace("\n", " ");
    return text;
}

// "2026-01-31 12:00:00Z" in the form of the language.
wxString DateIn(const std::string& iso, bool portuguese)
{
    const std::string time = iso.substr(11, 8);
    if (portuguese)
        return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4) + " " + time +
               " UTC";
    return iso.substr(0, 10) + " " + time + " UTC";
}

class CertificateViewerTest : public LanguageTest {};

TEST_P(CertificateViewerTest, ShowsWhatAPersonReadsFirst)
{
    const bool portuguese = wxString(GetParam()) == "Portuguese";
    const std::string bob = Files().bobCer;
    Pkcs11Tool({"--login", "--pin", "1234", "--write-object", bob, "--type", "cert", "--id", "B0B0",
                "--label", "Bob"});
    OpenManager();
    manager->SetViewerLibraryPath(wxString::FromUTF8(mwtest::BinDir() + "/libtessalin.so"));
    ASSERT_TRUE(SelectRow("Bob Example [Alice Example]"));

    const struct {
        const char* name;
        wxString caption;  // in the test's language
        wxString value;
    } rows[] = {
        {"ID_LBE_ISSUED_TO", portuguese ? "Emitido para:" : "Issued to:", "Bob Example"},
        {"ID_LBE_ISSUED_BY", portuguese ? "Emitido por:" : "Issued by:", "Alice Example"},
        {"ID_LBE_VALID_FROM", portuguese ? wxString::FromUTF8("Válido a partir de:") : "Valid from:",
         DateIn(OpenSslField(bob, {"-startdate", "-dateopt", "iso_8601"}), portuguese)},
        {"ID_LBE_VALID_TO", portuguese ? wxString::FromUTF8("Válido até:") : "Valid to:",
         DateIn(OpenSslField(bob, {"-enddate", "-dateopt", "iso_8601"}), portuguese)},
        {"ID_LBE_SERIAL_NUMBER", portuguese ? wxString::FromUTF8("Número de série:") : "Serial number:",
         Blanks("01:23:45:67:89")},
        {"ID_LBE_KEY_SIZE", portuguese ? "Tamanho da chave:" : "Key size:", "2048 bits (RSA)"},
        {"ID_LBE_KEY_USAGE", portuguese ? "Uso da chave:" : "Key usage:",
         portuguese ? "Assinatura Digital, Cifragem de Chave"
                    : "Digital Signature, Key Encipherment"},
        {"ID_LBE_SHA1",
         portuguese ? wxString::FromUTF8("Impressão digital SHA-1:") : "SHA-1 fingerprint:",
         Blanks(OpenSslField(bob, {"-fingerprint", "-sha1"}))},
        {"ID_LBE_SHA256",
         portuguese ? wxString::FromUTF8("Impressão digital SHA-256:") : "SHA-256 fingerprint:",
         Blanks(OpenSslField(bob, {"-fingerprint", "-sha256"}))},
    };
    const wxString title = wxString::Format("Tovrik - %s", _("Certificate Details"));
    ExpectDialog(title, [&](wxDialog& dlg) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(FindNamedWindow(wxString(row.name) + "_CAPTION", &dlg)->GetLabel(),
                      row.caption);
            EXPECT_EQ(Flat(FindNamedWindow(row.name, &dlg)->GetLabel()), row.value);
        }
        EXPECT_EQ(FindNamedWindow("ID_BTN_CLOSE", &dlg)->GetLabel(), portuguese ? "Fechar" : "Close");
        // The whole certificate, as text, below.
        const wxString details = FindControl<wxTextCtrl>("ID_TXT_DETAILS", &dlg)->GetValue();
        EXPECT_TRUE(details.Contains(wxString::FromUTF8("Subject: O = Tovrik Integração, CN = Bob Example")))
            << details;
        EXPECT_TRUE(details.Contains("CN = Alice Example")) << details;
        EXPECT_GT(ExpectTextsFit(&dlg, Context("certificate viewer")), 0);
        Shoot(&dlg, "certificate-viewer");

        // Esc, typed for real, closes it.
        wxUIActionSimulator keys;
        keys.MouseMove(dlg.GetScreenRect().GetPosition() + wxPoint(20, 20));
        keys.Char(WXK_ESCAPE);
        if (!RunUntil([&] { return !dlg.IsModal(); })) {
            ADD_FAILURE() << "Esc did not close the viewer";
            PressButton("ID_BTN_CLOSE", &dlg);
        }
    });
    Press("ID_BTN_VIEW");
    EXPECT_EQ(Message(), _("Certificate Details window has been closed."));

    // And so does its Close button.
    ASSERT_TRUE(SelectRow("Bob Example [Alice Example]"));
    ExpectDialog(title, [](wxDialog& dlg) { PressButton("ID_BTN_CLOSE", &dlg); });
    Press("ID_BTN_VIEW");
    EXPECT_EQ(Message(), _("Certificate Details window has been closed."));
    ExpectBalanced("view");
}

INSTANTIATE_TEST_SUITE_P(Languages, CertificateViewerTest,
                         ::testing::Values("English", "Portuguese"));

}  // namespace
