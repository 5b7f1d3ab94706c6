#ifndef TOVRIK_MAINWINDOW_DIALOGS_ABOUTDLG_H
#define TOVRIK_MAINWINDOW_DIALOGS_ABOUTDLG_H

#include <wx/dialog.h>
#include <wx/stattext.h>

// The About box: our picture over the whole box, the product's title and
// version over it, the maker's notice and contact lines in white on red
// strips along the bottom. It has no buttons; the close box ends it.
class AboutDlg : public wxDialog {
public:
    static const long ID_BMP_BACKGROUND;
    static const long ID_LBE_FOOTER_0;
    static const long ID_STATICTEXT1;
    static const long ID_LBE_TVL_ONLINE;
    static const long ID_LBE_FOOTER_1;
    static const long ID_LBEX_HEADER_0;
    static const long ID_LBEX_HEADER_1;

    explicit AboutDlg(wxWindow* parent);

private:
    wxStaticText* footer1;
    wxStaticText* webAddress;
    wxStaticText* eMail;
    wxStaticText* footer0;
};

#endif
