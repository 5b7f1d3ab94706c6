// SettingsDlg.h - the settings dialog: a category column on the left, the
// page of the selected row on the right, OK and Cancel.
//
// The main window opens it for one modal run:
//     SettingsDlg dialog(nullptr, settings);
//     dialog.ShowModal();   // wxID_OK once everything is stored, else wxID_CANCEL
// The dialog stores everything itself; the caller reads no field of it.
//
// Nothing reaches the store while the dialog is open: OK checks the token
// and PIN pages, then saves all seven pages, writes the registry values and
// the settings file with its digest (SettingsDlgSave.cpp). Cancel and the
// close box store nothing.
#ifndef TOVRIK_SETTINGSDIALOG_SETTINGSDLG_H
#define TOVRIK_SETTINGSDIALOG_SETTINGSDLG_H

#include <wx/dialog.h>

#include <array>
#include <optional>

#include "DialogLayout.h"

#include "SettingsNavigation.h"

class TovrikSettings;
class SettingsGeneralApplicationPnl;
class SettingsInitializationTokenPnl;
class SettingsInitializationPINPnl;
class SettingsLoggingCSPPnl;
class SettingsLoggingPKCS11Pnl;
class SettingsLoggingKSPPnl;
class wxButton;
class wxStaticText;
class wxPanel;

class SettingsDlg : public wxDialog {
public:
    static const long ID_GBX_CATEGORIES;
    static const long ID_GBX_SETTINGS;
    static const long ID_LBE_HEADER_0;
    static const long ID_LBE_HEADER_1;
    static const long ID_LBE_DESCRIPTION;
    static const long ID_LINE_DIV;
    static const long ID_BTN_OK;
    static const long ID_BTN_CANCEL;

    // The window identifier of a navigation piece: piece p (index into
    // kBlockPieces) of category block c, or piece p (index into kRowPieces)
    // of row r. The rows after "Application Settings" use the fixed
    // identifiers 8k .. 8k+7, k = r - 1.
    static long BlockPieceId(int category, size_t piece);
    static long RowPieceId(int row, size_t piece);

    SettingsDlg(wxWindow* parent, TovrikSettings* settings);
    ~SettingsDlg() override;

    // Shows page (category, item) and redraws the column for it.
    void SelectPage(int category, int item);

    // Click handlers of the column's pieces (button clicks and label
    // presses). Each selects its page unless that page, or for a category
    // any page of it, is already shown.
    void OnGeneralClick(wxEvent& event);
    void OnInitializationClick(wxEvent& event);
    void OnLoggingClick(wxEvent& event);
    void OnInitializationTokenClick(wxEvent& event);
    void OnInitializationUserPINClick(wxEvent& event);
    void OnInitializationSOPINClick(wxEvent& event);
    void OnLoggingCSPClick(wxEvent& event);
    void OnLoggingPKCS11Click(wxEvent& event);
    void OnLoggingKSPClick(wxEvent& event);

    void OnOKClick(wxCommandEvent& event);

private:
    using Handler = void (SettingsDlg::*)(wxEvent&);
    static const std::array<Handler, settingsnav::kRowCount> kRowHandlers;
    static const std::array<Handler, settingsnav::kCategoryCount> kCategoryHandlers;

    // Enter in a control that has no use for it clicks the default item,
    // as a dialog manager does; the toolkit only does that for buttons.
    void OnCharHook(wxKeyEvent& event);

    void CreateCategoryBlocks();
    void CreateGeneralApplicationRow();
    void CreateSubItems();
    void CreatePages();
    // Sizes the pages alike and the dialog around the largest one.
    void FitToPages();
    // A rectangle drawn in the layout's pixels, on this platform; scaled by
    // its edges so that pieces drawn edge to edge stay edge to edge.
    wxRect Scaled(int x, int y, int width, int height) const;
    wxRect Scaled(const wxRect& drawn) const
    {
        return Scaled(drawn.x, drawn.y, drawn.width, drawn.height);
    }
    // Places one row's pieces with its top at y (tall: two-line label).
    void PlaceRow(int row, int y, bool tall);
    void ArrangeCategories(int category);
    void HideSubItems();
    void ResetNavigationColours();
    void ColourPart(std::array<wxWindow*, settingsnav::kPiecesPerPart>& part,
                    const std::array<settingsnav::Piece, settingsnav::kPiecesPerPart>& pieces,
                    bool selected);
    void SelectUnlessShown(int category, int item, bool anyOfCategory);
    bool IsPageShown(int row) const;

    void ShowPage(int row);
    void ShowGeneralApplicationPage() { ShowPage(0); }
    void ShowInitializationTokenPage() { ShowPage(1); }
    void ShowInitializationUserPINPage() { ShowPage(2); }
    void ShowInitializationSOPINPage() { ShowPage(3); }
    void ShowLoggingCSPPage() { ShowPage(4); }
    void ShowLoggingPKCS11Page() { ShowPage(5); }
    void ShowLoggingKSPPage() { ShowPage(6); }

    TovrikSettings* settings;
    std::optional<DialogLayout> layout;   // known once the dialog exists
    SettingsGeneralApplicationPnl* generalApplicationPnl = nullptr;
    SettingsInitializationTokenPnl* initializationTokenPnl = nullptr;
    SettingsInitializationPINPnl* initializationUserPINPnl = nullptr;
    SettingsInitializationPINPnl* initializationSOPINPnl = nullptr;
    SettingsLoggingCSPPnl* loggingCSPPnl = nullptr;
    SettingsLoggingPKCS11Pnl* loggingPKCS11Pnl = nullptr;
    SettingsLoggingKSPPnl* loggingKSPPnl = nullptr;
    // The pages in row order.
    std::array<wxPanel*, settingsnav::kRowCount> pages{};

    std::array<std::array<wxWindow*, settingsnav::kPiecesPerPart>, settingsnav::kCategoryCount>
        blocks{};
    std::array<std::array<wxWindow*, settingsnav::kPiecesPerPart>, settingsnav::kRowCount> rows{};
    wxStaticText* header0 = nullptr;
    wxStaticText* header1 = nullptr;
    wxStaticText* description = nullptr;
    wxButton* okButton = nullptr;
    wxButton* cancelButton = nullptr;
};

#endif
