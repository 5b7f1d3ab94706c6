/*
 * Builds the whole window in the constructor from a finished CertificateSummary, then handles one
 * key of its own. A static table maps each summary field to a caption and a window name, and a
 * loop turns it into a two-column grid. The certificate text and the button follow, each stacked
 * in a vertical sizer that takes its size from its contents. Fitting, tab order and centring come
 * last, because they work on finished controls. The modal result is the only thing handed back:
 * wxID_OK from the button, wxID_CANCEL from Esc, which ShowCertificate turns into 0 or 1223.
 */
#include "CertificateViewDlg.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DialogLayout.h"
#include "TabNavigation.h"

namespace {

// The rows of the summary, top to bottom.
struct SummaryRow {
    // The SHA-1 row, for example, yields a value window "ID_LBE_SHA1" and a caption window
    // "ID_LBE_SHA1_CAPTION".
    const char* name;     // of the value; its caption adds _CAPTION
    const char* caption;
    wxString CertificateSummary::*value;
};
// wxTRANSLATE only marks a caption for the catalog and leaves the English text here. The lookup
// waits for wxGetTranslation in the constructor, since this table is set up before a language can
// be loaded.
const SummaryRow kRows[] = {
    {"ID_LBE_ISSUED_TO", wxTRANSLATE("Issued to:"), &CertificateSummary::issuedTo},
    {"ID_LBE_ISSUED_BY", wxTRANSLATE("Issued by:"), &CertificateSummary::issuedBy},
    {"ID_LBE_VALID_FROM", wxTRANSLATE("Valid from:"), &CertificateSummary::validFrom},
    {"ID_LBE_VALID_TO", wxTRANSLATE("Valid to:"), &CertificateSummary::validTo},
    {"ID_LBE_SERIAL_NUMBER", wxTRANSLATE("Serial number:"), &CertificateSummary::serialNumber},
    {"ID_LBE_KEY_SIZE", wxTRANSLATE("Key size:"), &CertificateSummary::keySize},
    {"ID_LBE_KEY_USAGE", wxTRANSLATE("Key usage:"), &CertificateSummary::keyUsage},
    {"ID_LBE_SHA1", wxTRANSLATE("SHA-1 fingerprint:"), &CertificateSummary::sha1},
    {"ID_LBE_SHA256", wxTRANSLATE("SHA-256 fingerprint:"), &CertificateSummary::sha256},
};

}  // namespace

CertificateViewDlg::CertificateViewDlg(const CertificateSummary& summary)
{
    // The base is default-constructed, so the window exists only from here on. DialogLayout and
    // the controls need it as their window or parent and must come after.
    Create(nullptr, wxID_ANY, wxString::Format("Tovrik - %s", _("Certificate Details")),
           wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER, "ID_DLG_VIEWER");
    // Drawn pixels, scaled to this platform's font; the sizers do the rest.
    const DialogLayout layout(this);
    const int margin = layout.X(6);
    // A value wider than this wraps at its blanks.
    const int valueWidth = layout.X(330);

    auto* summaryBox = new wxStaticBox(this, wxID_ANY, _("Certificate Information"),
                                       wxDefaultPosition, wxDefaultSize, 0, "ID_GBX_SUMMARY");
    auto* rows = new wxFlexGridSizer(2, layout.Y(4), layout.X(12));
    rows->AddGrowableCol(1);
    // The grid fills from left to right, so each pass must add the caption and then its value; an
    // extra or missing item would shift all later rows.
    for (const SummaryRow& row : kRows) {
        auto* caption = new wxStaticText(summaryBox, wxID_ANY, wxGetTranslation(row.caption),
                                         wxDefaultPosition, wxDefaultSize, 0,
                                         wxString(row.name) + "_CAPTION");
        auto* value = new wxStaticText(summaryBox, wxID_ANY, summary.*row.value,
                                       wxDefaultPosition, wxDefaultSize, 0, row.name);
        // Wrap puts line breaks into the label once, for this width. It must run before the sizers
        // measure the text, and a later resize does not wrap again.
        value->Wrap(valueWidth);
        caption->SetFont(caption->GetFont().Bold());
        rows->Add(caption, 0, wxALIGN_TOP);
        rows->Add(value, 0, wxALIGN_TOP | wxEXPAND);
    }
    auto* summarySizer = new wxStaticBoxSizer(summaryBox, wxVERTICAL);
    summarySizer->Add(rows, 0, wxEXPAND | wxALL, margin);

    auto* detailsBox = new wxStaticBox(this, wxID_ANY, _("Details"), wxDefaultPosition,
                                       wxDefaultSize, 0, "ID_GBX_DETAILS");
    // Long lines scroll sideways instead of wrapping, which together with the fixed-pitch font
    // below keeps columns aligned.
    auto* details = new wxTextCtrl(detailsBox, wxID_ANY, summary.details, wxDefaultPosition,
                                   wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP,
                                   wxDefaultValidator, "ID_TXT_DETAILS");
    details->SetFont(wxFont(wxFontInfo(GetFont().GetPointSize()).Family(wxFONTFAMILY_TELETYPE)));
    details->SetMinSize(layout.Size(420, 120));
    // Open at the top: version, serial number and names come first.
    details->SetInsertionPoint(0);
    details->ShowPosition(0);
    auto* detailsSizer = new wxStaticBoxSizer(detailsBox, wxVERTICAL);
    detailsSizer->Add(details, 1, wxEXPAND | wxALL, margin);

    auto* close = new wxButton(this, wxID_OK, _("Close"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "ID_BTN_CLOSE");
    // The width is the larger of 74 layout units and what the translated label needs; -1 leaves
    // the height to the toolkit.
    close->SetMinSize(wxSize(std::max(layout.X(74), close->GetBestSize().x), -1));
    close->SetDefault();

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(summarySizer, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
    // Proportion 1 gives the details all extra height when the window is enlarged; the summary and
    // the button keep theirs.
    column->Add(detailsSizer, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
    column->Add(close, 0, wxALIGN_RIGHT | wxALL, margin);
    SetSizerAndFit(column);
    FitTexts(this);
    FollowReadingOrder(this);
    Centre(wxBOTH);

    // A char hook reaches the dialog before the focused control, so Esc also works while the
    // details have the focus.
    Bind(wxEVT_CHAR_HOOK, &CertificateViewDlg::OnCharHook, this);
}

void CertificateViewDlg::OnCharHook(wxKeyEvent& event)
{
    // The toolkit's own Esc looks for a Cancel button, which this window
    // has not: Esc closes it as the close box does.
    if (event.GetKeyCode() == WXK_ESCAPE) {
        EndModal(wxID_CANCEL);
        return;
    }
    // Without Skip the hook would swallow the key, and Tab, Enter and the arrows would stop
    // working.
    event.Skip();
}
