#include "AboutDlg.h"

#include <wx/intl.h>
#include <wx/statbmp.h>

#include <algorithm>

#include "DialogLayout.h"
#include "DialogSupport.h"
#include "TabNavigation.h"
#include "ImageResources.h"
#include "WindowIds.h"
#include "ProgramVersion.h"
#include "TransparentStaticText.h"
#include "TovrikFrm.h"

const long AboutDlg::ID_BMP_BACKGROUND = NewWindowId();
const long AboutDlg::ID_LBE_FOOTER_0 = NewWindowId();
const long AboutDlg::ID_STATICTEXT1 = NewWindowId();
const long AboutDlg::ID_LBE_TVL_ONLINE = NewWindowId();
const long AboutDlg::ID_LBE_FOOTER_1 = NewWindowId();
const long AboutDlg::ID_LBEX_HEADER_0 = NewWindowId();
const long AboutDlg::ID_LBEX_HEADER_1 = NewWindowId();

namespace {

// The box is a picture with texts placed on it: its geometry is the
// picture's pixels, which the layout rule does not scale (the lines must stay
// on the picture's red strip). FitTexts still mends a text that would not fit.
const wxSize kClientSize(547, 319);
const wxColour kFooterText(255, 255, 255);
const wxColour kFooterBack(220, 0, 0);

struct FooterLine {
    const long* id;
    const char* name;
    const char* text;  // marked for translation
    wxPoint position;
    wxSize size;
    long alignment;
    wxFontWeight weight;
};

// The maker's contact lines use a reserved name until the product has its
// published addresses.
const FooterLine kFooterLines[] = {
    {&AboutDlg::ID_LBE_FOOTER_0, "ID_LBE_FOOTER_0", wxTRANSLATE("Copyright (C) TVL. All rights reserved."),
     {12, 282}, {252, 18}, wxALIGN_LEFT, wxFONTWEIGHT_NORMAL},
    {&AboutDlg::ID_STATICTEXT1, "ID_STATICTEXT1", "www.tvl.example", {272, 282}, {264, 21},
     wxALIGN_RIGHT, wxFONTWEIGHT_BOLD},
    {&AboutDlg::ID_LBE_TVL_ONLINE, "ID_LBE_TVL_ONLINE", "suporte@tvl.example", {272, 298},
     {264, 21}, wxALIGN_RIGHT, wxFONTWEIGHT_BOLD},
    {&AboutDlg::ID_LBE_FOOTER_1, "ID_LBE_FOOTER_1", wxTRANSLATE("Smart-card token administration"),
     {12, 298}, {252, 18}, wxALIGN_LEFT, wxFONTWEIGHT_NORMAL},
};

wxFont ArialFont(int points, wxFontWeight weight)
{
    return wxFont(points, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, weight, false, "Arial");
}

// A header drawn over the picture. Its box is at least the given size and
// grows to the text where this platform's font is wider, so the text is
// never cut.
TransparentStaticText* AddHeader(wxWindow* parent, long id, const char* name,
                                 const wxString& text, wxPoint position, wxSize size,
                                 const wxFont& font)
{
    auto* header = new TransparentStaticText(parent, id, text, position, size,
                                             wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE, name);
    header->SetFont(font);
    const wxSize needed = header->GetTextExtent(text);
    header->SetSize(wxSize(std::max(size.x, needed.x), std::max(size.y, needed.y)));
    return header;
}

}  // namespace

AboutDlg::AboutDlg(wxWindow* parent)
{
    Create(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE, "wxID_ANY");
    SetClientSize(kClientSize);
    SetBackgroundColour(wxColour(192, 192, 192));
    SetFont(ArialFont(12, wxFONTWEIGHT_NORMAL));

    // Not disabled: GTK would draw a disabled picture dimmed, and a picture
    // takes no input anyway.
    auto* background = new wxStaticBitmap(this, ID_BMP_BACKGROUND, wxNullBitmap, wxPoint(0, 0),
                                          kClientSize, wxBORDER_NONE, "ID_BMP_BACKGROUND");

    wxStaticText* lines[4] = {};
    for (size_t i = 0; i < std::size(kFooterLines); ++i) {
        const FooterLine& line = kFooterLines[i];
        lines[i] = new wxStaticText(this, *line.id, wxEmptyString, line.position, line.size,
                                    line.alignment | wxST_NO_AUTORESIZE, line.name);
        lines[i]->SetForegroundColour(kFooterText);
        lines[i]->SetBackgroundColour(kFooterBack);
        lines[i]->SetFont(ArialFont(9, line.weight));
        lines[i]->SetLabel(wxGetTranslation(line.text));
    }
    footer0 = lines[0];
    webAddress = lines[1];
    eMail = lines[2];
    footer1 = lines[3];
    Centre(wxBOTH);

    // A click on the web address does nothing.
    webAddress->Bind(wxEVT_LEFT_DOWN, &OnIgnoreEvent);

    background->SetBitmap(LoadBitmapResource("DlgAboutBackground"));

    AddHeader(this, ID_LBEX_HEADER_0, "ID_LBEX_HEADER_0", TovrikFrm::kCaption, wxPoint(8, 18),
              wxSize(436, 28), ArialFont(14, wxFONTWEIGHT_BOLD));
    AddHeader(this, ID_LBEX_HEADER_1, "ID_LBEX_HEADER_1",
              wxString::Format(_("Version %s"), TOVRIK_PROGRAM_VERSION), wxPoint(8, 44),
              wxSize(412, 16), ArialFont(10, wxFONTWEIGHT_BOLD));

    SetTitle(wxString::Format(_("About %s..."), TovrikFrm::kCaption));
    FitTexts(this);
    FollowReadingOrder(this);
}
