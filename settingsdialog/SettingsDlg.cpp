// SettingsDlg.cpp - the settings dialog's construction and its category
// column. The OK sequence is in SettingsDlgSave.cpp.
#include "SettingsDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/intl.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
// After stattext.h, which it would otherwise include without the port's class.
#include <wx/generic/stattextg.h>

#include <algorithm>

#include "ButtonPiece.h"
#include "DialogSupport.h"
#include "TabNavigation.h"
#include "ImageResources.h"
#include "WindowIds.h"
#include "PageLayout.h"
#include "SettingsGeneralApplicationPnl.h"
#include "SettingsInitializationPINPnl.h"
#include "SettingsInitializationTokenPnl.h"
#include "SettingsLoggingPnl.h"
#include "SettingsMessage.h"
#include "TovrikSettings.h"

using namespace settingsnav;

// These identifiers are taken once, before any dialog exists, and every instance of the dialog
// uses the same ones.
const long SettingsDlg::ID_GBX_CATEGORIES = NewWindowId();
const long SettingsDlg::ID_GBX_SETTINGS = NewWindowId();
const long SettingsDlg::ID_LBE_HEADER_0 = NewWindowId();
const long SettingsDlg::ID_LBE_HEADER_1 = NewWindowId();
const long SettingsDlg::ID_LBE_DESCRIPTION = NewWindowId();
const long SettingsDlg::ID_LINE_DIV = NewWindowId();
const long SettingsDlg::ID_BTN_OK = NewWindowId();
const long SettingsDlg::ID_BTN_CANCEL = NewWindowId();

namespace {

using PieceIds = std::array<long, kPiecesPerPart>;

// One identifier per piece of a block or row, in the order of the piece tables.
PieceIds AllocatePieceIds()
{
    PieceIds ids{};
    for (long& id : ids)
        id = NewWindowId();
    return ids;
}

// The three blocks and the row "Application Settings" take identifiers from
// the program's range; the other rows use the fixed ones.
const std::array<PieceIds, kCategoryCount> kBlockIds = {AllocatePieceIds(), AllocatePieceIds(),
                                                        AllocatePieceIds()};
const PieceIds kGeneralRowIds = AllocatePieceIds();

// ColourPart picks from these four: one pair for fills and labels, one for outlines.
const wxColour kFillSelected(192, 192, 192);
const wxColour kFillUnselected(255, 255, 255);
const wxColour kOutlineSelected(0, 0, 0);
const wxColour kOutlineUnselected(128, 128, 128);

// The dialog's geometry in one place.
const wxSize kClientSize(640, 440);
// Both boxes share top 4 and height 428. FitToPages relies on the common top when it gives the
// categories box the height worked out for the settings box.
const wxRect kCategoriesBox(6, 4, 196, 428);
const wxRect kSettingsBox(208, 4, 424, 428);
const wxRect kHeader0(216, 16, 408, 17);
const wxRect kHeader1(220, 36, 396, 15);
const wxRect kDescription(240, 51, 376, 15);
const wxRect kDivider(212, 68, 416, 2);
const wxPoint kPagePosition(216, 76);
// With the margin below, 216 + 408 + 8 = 632 is the right edge of the settings box (208 + 424).
const wxSize kDesignedPageSize(408, 304);
// The settings box and the header reach this far right of the pages.
constexpr int kPageRightMargin = 8;
// OK and Cancel stand under the pages, right-aligned in the settings box.
constexpr int kButtonsGap = 16;
constexpr int kButtonSpacing = 8;
// Also the space FitToPages leaves between the settings box and the dialog's edges: 632 + 8 = 640,
// the designed client width.
constexpr int kBoxBottomMargin = 8;

wxFont NavigationFont(int points)
{
    return wxFont(points, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                  "Arial");
}

// Joins the three parts: "ID_BTN_", a part's name and the suffix "_BG_1" name one fill.
wxString PieceName(const char* prefix, const char* part, const Piece& piece)
{
    return wxString::Format("%s%s%s", prefix, part, piece.suffix);
}

// One flat piece of the column; labels are texts coloured like the fills.
wxWindow* MakePiece(wxWindow* parent, long id, const char* part, const Piece& piece,
                    const wxString& label, int fontPoints)
{
    // The kind decides the class and with it how clicks arrive: a label is a text and reports
    // mouse events, every other piece is a ButtonPiece and sends button events. The Bind calls and
    // the cast in SelectPage depend on this split.
    if (piece.kind == PieceKind::Label) {
        auto* text = new wxGenericStaticText(parent, id, label, wxDefaultPosition,
                                             wxSize(piece.width, piece.height),
                                             wxALIGN_LEFT | wxST_NO_AUTORESIZE | wxCLIP_CHILDREN,
                                             PieceName("ID_LBE_", part, piece));
        text->SetFont(NavigationFont(fontPoints));
        return text;
    }
    return new ButtonPiece(parent, id, wxSize(piece.width, piece.height),
                           PieceName("ID_BTN_", part, piece));
}

// The piece of the row "Application Settings" that stays the default item.
constexpr size_t kRowFillAboveLabel = 6;   // "_BG_1"

constexpr int kBlockFontPoints = 9;
constexpr int kRowFontPoints = 8;

// A window counts as within itself. A null window, as FindFocus gives when nothing here has the
// focus, is within nothing.
bool IsWithin(const wxWindow* window, const wxWindow* ancestor)
{
    for (; window != nullptr; window = window->GetParent())
        if (window == ancestor)
            return true;
    return false;
}

}  // namespace

// Indexed by row, in the same order as the pages in CreatePages: General, Token, User PIN, SO PIN,
// CSP, PKCS11, KSP. Entry 0 is not used by CreateSubItems, which starts at row 1.
const std::array<SettingsDlg::Handler, kRowCount> SettingsDlg::kRowHandlers = {
    &SettingsDlg::OnGeneralClick,           &SettingsDlg::OnInitializationTokenClick,
    &SettingsDlg::OnInitializationUserPINClick, &SettingsDlg::OnInitializationSOPINClick,
    &SettingsDlg::OnLoggingCSPClick,        &SettingsDlg::OnLoggingPKCS11Click,
    &SettingsDlg::OnLoggingKSPClick,
};

// Indexed by category. These handlers leave the page alone when one of their category is already
// shown.
const std::array<SettingsDlg::Handler, kCategoryCount> SettingsDlg::kCategoryHandlers = {
    &SettingsDlg::OnGeneralClick, &SettingsDlg::OnInitializationClick,
    &SettingsDlg::OnLoggingClick};

long SettingsDlg::BlockPieceId(int category, size_t piece)
{
    return kBlockIds[category][piece];
}

// Row 0 has its allocated identifiers. The other rows count up from 0 without gaps: row 1 starts
// at 0, row 2 at kPiecesPerPart. CreateSubItems binds each row's buttons as one range and needs
// this run.
long SettingsDlg::RowPieceId(int row, size_t piece)
{
    if (row == 0)
        return kGeneralRowIds[piece];
    return static_cast<long>((row - 1) * kPiecesPerPart + piece);
}

// The order of the steps matters: the layout comes before anything is scaled, row 0 before it
// becomes the default item, all pages before FitToPages measures them, and the first SelectPage
// after that, since it arranges the rows and fills in the header texts. The settings pointer is
// kept and handed on to every page.
SettingsDlg::SettingsDlg(wxWindow* parent, TovrikSettings* settings) : settings(settings)
{
    Create(parent, wxID_ANY, _("Settings"), wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "wxID_ANY");
    // Scaled reads the layout, so no coordinate can be converted before this line; the layout in
    // turn is given the dialog just created.
    layout.emplace(this);
    SetClientSize(Scaled(wxRect(wxPoint(0, 0), kClientSize)).GetSize());

    new wxStaticBox(this, ID_GBX_CATEGORIES, wxEmptyString, Scaled(kCategoriesBox).GetPosition(),
                    Scaled(kCategoriesBox).GetSize(), wxCLIP_CHILDREN, "ID_GBX_CATEGORIES");
    // The box is only a frame. The pieces drawn over it are children of the dialog, not of the
    // box, and disabled it takes no input from them.
    FindWindow(ID_GBX_CATEGORIES)->Disable();
    new wxStaticBox(this, ID_GBX_SETTINGS, wxEmptyString, Scaled(kSettingsBox).GetPosition(),
                    Scaled(kSettingsBox).GetSize(), wxCLIP_CHILDREN, "ID_GBX_SETTINGS");
    FindWindow(ID_GBX_SETTINGS)->Disable();

    CreateCategoryBlocks();
    CreateGeneralApplicationRow();

    header0 = new wxStaticText(this, ID_LBE_HEADER_0, _("GENERAL"),
                               Scaled(kHeader0).GetPosition(), Scaled(kHeader0).GetSize(),
                               wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE | wxCLIP_CHILDREN,
                               "ID_LBE_HEADER_0");
    header0->SetBackgroundColour(kFillSelected);
    header0->SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                            "Arial"));
    // Both buttons are made at their default size and place; FitToPages moves them once the page
    // area is known.
    okButton = new wxButton(this, ID_BTN_OK, _("OK"), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "ID_BTN_OK");
    cancelButton = new wxButton(this, ID_BTN_CANCEL, _("Cancel"), wxDefaultPosition,
                                wxDefaultSize, 0, wxDefaultValidator, "ID_BTN_CANCEL");
    // Never seen: the first page selection replaces both texts.
    header1 = new wxStaticText(this, ID_LBE_HEADER_1, _("Application Settings:"),
                               Scaled(kHeader1).GetPosition(), Scaled(kHeader1).GetSize(),
                               wxALIGN_LEFT | wxST_NO_AUTORESIZE | wxCLIP_CHILDREN,
                               "ID_LBE_HEADER_1");
    header1->SetFont(NavigationFont(kRowFontPoints));
    description = new wxStaticText(this, ID_LBE_DESCRIPTION,
                                   _("Set up all the basic utility operations\n"),
                                   Scaled(kDescription).GetPosition(), Scaled(kDescription).GetSize(),
                                   wxALIGN_LEFT | wxST_NO_AUTORESIZE | wxCLIP_CHILDREN,
                                   "ID_LBE_DESCRIPTION");
    description->SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL,
                                false, "Arial"));
    auto* divider = new wxStaticLine(this, ID_LINE_DIV, Scaled(kDivider).GetPosition(),
                                     Scaled(kDivider).GetSize(), wxLI_HORIZONTAL, "ID_LINE_DIV");
    divider->Disable();

    // Enter acts on the row "Application Settings", never on OK or Cancel.
    SetDefaultItem(rows[0][kRowFillAboveLabel]);

    // The hook sees a key before the focused control does, which lets OnCharHook leave Enter to
    // the controls that use it.
    Bind(wxEVT_CHAR_HOOK, &SettingsDlg::OnCharHook, this);
    Bind(wxEVT_BUTTON, &SettingsDlg::OnOKClick, this, ID_BTN_OK);
    BindCancelOrClose(this, ID_BTN_CANCEL);
    // No button has the standard Cancel identifier; Escape means ours.
    SetEscapeId(ID_BTN_CANCEL);

    CreateSubItems();
    SetTitle(SettingsCaption());
    CreatePages();
    // Needs the sizes the pages gave themselves on construction and the natural sizes of both
    // buttons.
    FitToPages();
    // All pages are hidden up to here; this shows the first and sets the category bitmaps, colours
    // and header texts that creation left open.
    SelectPage(0, 0);
    FitTexts(this);
    FollowReadingOrder(this);
    // Last, because FitToPages may have enlarged the dialog.
    Centre(wxBOTH);
}

SettingsDlg::~SettingsDlg() = default;

void SettingsDlg::OnCharHook(wxKeyEvent& event)
{
    // The key goes on to its control by default; only the path that presses the default item takes
    // this back.
    event.Skip();
    const int key = event.GetKeyCode();
    if (key != WXK_RETURN && key != WXK_NUMPAD_ENTER)
        return;
    // Buttons, boxes and lists act on Enter themselves.
    // (C++ casts: the toolkit's class information skips some classes.)
    auto* from = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (from == nullptr || dynamic_cast<wxAnyButton*>(from) || dynamic_cast<wxCheckBox*>(from) ||
        dynamic_cast<wxChoice*>(from))
        return;
    // A multi-line text needs Enter for its line breaks.
    if (auto* text = dynamic_cast<wxTextCtrl*>(from); text && text->IsMultiLine())
        return;
    wxWindow* item = GetDefaultItem();
    if (item == nullptr || !item->IsEnabled())
        return;
    event.Skip(false);
    // The click carries the item's own identifier, so it runs the handler bound to that piece,
    // OnGeneralClick. Enter in a single-line text therefore opens the General page, and does
    // nothing if that page is already shown.
    wxCommandEvent click(wxEVT_BUTTON, item->GetId());
    click.SetEventObject(item);
    item->HandleWindowEvent(click);
}

void SettingsDlg::CreateCategoryBlocks()
{
    // Laid out for category 0 without a language, as a starting position. ArrangeCategories later
    // moves blocks 1 and 2 for the real language; block 0 keeps the place it gets here.
    const Arrangement arrangement = ArrangeNavigation(0, wxEmptyString);
    for (int category = 0; category < kCategoryCount; ++category) {
        const Category& info = kCategories[category];
        for (size_t p = 0; p < kPiecesPerPart; ++p) {
            const Piece& piece = kBlockPieces[p];
            wxWindow* made = MakePiece(this, kBlockIds[category][p], info.name, piece,
                                       wxGetTranslation(info.label), kBlockFontPoints);
            made->SetSize(Scaled(piece.x, arrangement.blockTop[category] + piece.dy, piece.width,
                                 piece.height));
            blocks[category][p] = made;
            // Mouse events don't travel up to the parent, so a label is bound directly. Button
            // events do, so the dialog catches those by identifier.
            if (piece.kind == PieceKind::Label)
                made->Bind(wxEVT_LEFT_DOWN, kCategoryHandlers[category], this);
            else
                Bind(wxEVT_BUTTON, kCategoryHandlers[category], this, kBlockIds[category][p]);
        }
    }
}

void SettingsDlg::CreateGeneralApplicationRow()
{
    // For some languages this row is higher; PlaceRow then adds kTallRowExtra to its pieces.
    const bool tall = HasTallGeneralRow(settings->GetDefaultLanguage());
    for (size_t p = 0; p < kPiecesPerPart; ++p) {
        const Piece& piece = kRowPieces[p];
        wxWindow* made = MakePiece(this, kGeneralRowIds[p], kRows[0].name, piece,
                                   wxGetTranslation(kRows[0].label), kRowFontPoints);
        rows[0][p] = made;
        if (piece.kind == PieceKind::Label)
            made->Bind(wxEVT_LEFT_DOWN, &SettingsDlg::OnGeneralClick, this);
        else
            Bind(wxEVT_BUTTON, &SettingsDlg::OnGeneralClick, this, kGeneralRowIds[p]);
    }
    // Unlike the other rows, this one is placed again by ArrangeCategories whenever category 0 is
    // selected.
    PlaceRow(0, ExpandedRowTop(0, settings->GetDefaultLanguage()), tall);
    // This row is drawn selected for the life of the dialog.
    ColourPart(rows[0], kRowPieces, true);
}

// Makes rows 1 and up. Their positions are fixed here for good: selecting a page only shows, hides
// and colours them.
void SettingsDlg::CreateSubItems()
{
    for (int row = 1; row < kRowCount; ++row) {
        for (size_t p = 0; p < kPiecesPerPart; ++p) {
            const Piece& piece = kRowPieces[p];
            rows[row][p] = MakePiece(this, RowPieceId(row, p), kRows[row].name, piece,
                                     wxGetTranslation(kRows[row].label), kRowFontPoints);
        }
        PlaceRow(row, ExpandedRowTop(row, wxEmptyString), false);
        // The split goes by position: piece 0 must be the label and all later ones buttons, so
        // kRowPieces can't be reordered freely.
        rows[row][0]->Bind(wxEVT_LEFT_DOWN, kRowHandlers[row], this);
        Bind(wxEVT_BUTTON, kRowHandlers[row], this, RowPieceId(row, 1),
             RowPieceId(row, kPiecesPerPart - 1));
    }
    // Holds only until the first SelectPage, which hides every row and shows those the arrangement
    // marks.
    for (wxWindow* piece : rows[kHiddenRow])
        piece->Hide();
}

// Creates every page at once, so each holds its values while others are shown. As child windows
// they are destroyed with the dialog.
void SettingsDlg::CreatePages()
{
    generalApplicationPnl = new SettingsGeneralApplicationPnl(this, settings);
    initializationTokenPnl = new SettingsInitializationTokenPnl(this, settings);
    // The number is the PIN kind: 1 for User, 0 for SO.
    initializationUserPINPnl = new SettingsInitializationPINPnl(this, 1, settings);
    initializationSOPINPnl = new SettingsInitializationPINPnl(this, 0, settings);
    loggingCSPPnl = new SettingsLoggingCSPPnl(this, settings);
    loggingPKCS11Pnl = new SettingsLoggingPKCS11Pnl(this, settings);
    loggingKSPPnl = new SettingsLoggingKSPPnl(this, settings);
    // Indexed by row everywhere else, so this order must match kRows and kRowHandlers.
    pages = {generalApplicationPnl, initializationTokenPnl, initializationUserPINPnl,
             initializationSOPINPnl, loggingCSPPnl,          loggingPKCS11Pnl,
             loggingKSPPnl};
    for (wxPanel* page : pages) {
        // Only the position is used; each page keeps the size it gave itself until FitToPages.
        page->Move(Scaled(wxRect(kPagePosition, wxSize())).GetPosition());
        page->Hide();
    }
}

// With nothing grown and a scale of 1, the right edge is 216 + 408 + 8 = 632 and the buttons start
// at 76 + 304 + 16 = 396. Buttons 25 high put the box's bottom at 429, and the client area stays
// 640 x 440.
void SettingsDlg::FitToPages()
{
    // The pages have grown where this platform's texts need more room than
    // the design gives; the dialog grows with the largest of them.
    const wxRect pagesAt = Scaled(wxRect(kPagePosition, kDesignedPageSize));
    // Starts from the designed size, so the area can only grow. Width and height may come from
    // different pages.
    wxSize area = pagesAt.GetSize();
    for (wxPanel* page : pages) {
        area.x = std::max(area.x, page->GetSize().x);
        area.y = std::max(area.y, page->GetSize().y);
    }
    for (wxPanel* page : pages) {
        // All pages get the same area, so the dialog keeps its size when the page changes.
        // StretchGroups reads the page's width and must follow.
        page->SetSize(area);
        pagelayout::StretchGroups(page);
    }
    const int margin = layout->X(kPageRightMargin);
    const int right = pagesAt.x + area.x + margin;
    const int buttonsTop = pagesAt.y + area.y + layout->Y(kButtonsGap);
    const int buttonHeight = std::max(okButton->GetSize().y, cancelButton->GetSize().y);
    const int boxBottom = buttonsTop + buttonHeight + layout->Y(kBoxBottomMargin);
    // Cancel is placed from the right edge and OK from Cancel, so this order is needed. With right
    // 632 and both buttons 80 wide, Cancel starts at 544 and OK at 456.
    cancelButton->Move(right - margin - cancelButton->GetSize().x, buttonsTop);
    okButton->Move(cancelButton->GetPosition().x - layout->X(kButtonSpacing) -
                       okButton->GetSize().x,
                   buttonsTop);

    // Zero when no page is wider than designed; the header texts and the divider then keep their
    // widths.
    const int grow = area.x - pagesAt.width;
    const wxRect settingsBox = Scaled(kSettingsBox);
    FindWindow(ID_GBX_SETTINGS)->SetSize(settingsBox.x, settingsBox.y, right - settingsBox.x,
                                         boxBottom - settingsBox.y);
    FindWindow(ID_GBX_CATEGORIES)->SetSize(
        wxSize(Scaled(kCategoriesBox).width, boxBottom - settingsBox.y));
    for (wxWindow* wide : {static_cast<wxWindow*>(header0), static_cast<wxWindow*>(header1),
                           static_cast<wxWindow*>(description), FindWindow(ID_LINE_DIV)})
        wide->SetSize(wxSize(wide->GetSize().x + grow, wide->GetSize().y));
    const wxSize designed = Scaled(wxRect(wxPoint(0, 0), kClientSize)).GetSize();
    // The designed size is the lower limit in each direction.
    SetClientSize(wxSize(std::max(designed.x, right + layout->X(kBoxBottomMargin)),
                         std::max(designed.y, boxBottom + layout->Y(kBoxBottomMargin))));
}

// Scales both edges and takes the difference instead of scaling the width. Two rectangles that
// meet at x 15 both use X(15), so rounding opens no gap or overlap between the pieces.
wxRect SettingsDlg::Scaled(int x, int y, int width, int height) const
{
    const int left = layout->X(x);
    const int top = layout->Y(y);
    return wxRect(left, top, layout->X(x + width) - left, layout->Y(y + height) - top);
}

// In a tall row some pieces grow by kTallRowExtra and others move down by it, as kRowPieces marks
// them; the extra is in design units and is scaled with the rest.
void SettingsDlg::PlaceRow(int row, int y, bool tall)
{
    for (size_t p = 0; p < kPiecesPerPart; ++p) {
        const Piece& piece = kRowPieces[p];
        const int grow = tall && piece.growsWhenTall ? kTallRowExtra : 0;
        const int drop = tall && piece.movesWhenTall ? kTallRowExtra : 0;
        rows[row][p]->SetSize(Scaled(piece.x, y + piece.dy + drop, piece.width, piece.height + grow));
    }
}

// Brings the whole dialog to one page: colours, category bitmaps, arrangement of the column,
// header and page. It always redoes everything; the click handlers use SelectUnlessShown to avoid
// that.
void SettingsDlg::SelectPage(int category, int item)
{
    const int row = RowOf(category, item);
    // No row has this category and item, so the current selection stays untouched.
    if (row < 0)
        return;
    // Must come first, since below only the selected parts are coloured.
    ResetNavigationColours();
    for (int c = 0; c < kCategoryCount; ++c) {
        const bool selected = c == category;
        // The cast is unchecked: piece 4 of kBlockPieces must not be a label, or MakePiece would
        // have made a text. Unselected blocks get their default bitmap here too, which undoes the
        // previous selection.
        static_cast<ButtonPiece*>(blocks[c][4])->SetBitmap(LoadBitmapResource(
            selected ? kCategories[c].iconSelected : kCategories[c].iconDefault));
        if (selected)
            ColourPart(blocks[c], kBlockPieces, true);
    }
    ArrangeCategories(category);
    header0->SetLabel(wxGetTranslation(kCategories[category].header));
    // Row 0 is skipped because it was coloured on creation and ResetNavigationColours leaves it
    // alone.
    if (row != 0)
        ColourPart(rows[row], kRowPieces, true);
    ShowPage(row);
    Refresh();
}

void SettingsDlg::ShowPage(int row)
{
    header1->SetLabel(wxGetTranslation(kRows[row].title));
    description->SetLabel(wxGetTranslation(kRows[row].description));
    // The column's pieces take no focus, so it stays where it was when a
    // page is chosen. On a page that goes away it would be lost, and Tab
    // would then find nowhere to start: it moves to the new page's first
    // control.
    wxWindow* focus = FindFocus();
    bool focusOnHiddenPage = false;
    for (int other = 0; other < kRowCount; ++other) {
        if (other == row)
            continue;
        // The focus was read before the loop, since hiding a page can move it; the test must also
        // precede this page's Hide.
        focusOnHiddenPage = focusOnHiddenPage || IsWithin(focus, pages[other]);
        pages[other]->Hide();
    }
    pages[row]->Show();
    // The second case covers an active dialog whose focus has ended up nowhere or outside it.
    // IsActive keeps an inactive dialog from pulling the focus away from another window.
    if (focusOnHiddenPage || (IsActive() && !IsWithin(FindFocus(), this)))
        pages[row]->SetFocus();
}

void SettingsDlg::ArrangeCategories(int category)
{
    // Clears the rows of the previous category; those of the new one are shown at the end.
    HideSubItems();
    const wxString language = settings->GetDefaultLanguage();
    const Arrangement arrangement = ArrangeNavigation(category, language);
    // Starts at 1 because the first block has the same place for every category. The others move
    // down to make room for the open category's rows.
    for (int c = 1; c < kCategoryCount; ++c)
        for (size_t p = 0; p < kPiecesPerPart; ++p)
            blocks[c][p]->SetSize(Scaled(kBlockPieces[p].x,
                                         arrangement.blockTop[c] + kBlockPieces[p].dy,
                                         kBlockPieces[p].width, kBlockPieces[p].height));
    // Only when General is open is its row visible, so its place and height matter only then.
    if (category == 0)
        PlaceRow(0, arrangement.rowTop[0], arrangement.tallGeneralRow);
    for (int row = 0; row < kRowCount; ++row)
        if (arrangement.rowShown[row])
            for (wxWindow* piece : rows[row])
                piece->Show();
}

// Covers row 0 as well, unlike ResetNavigationColours.
void SettingsDlg::HideSubItems()
{
    for (auto& row : rows)
        for (wxWindow* piece : row)
            piece->Hide();
}

// Part and pieces are matched by index, so blocks go with kBlockPieces and rows with kRowPieces.
// Everything that isn't an outline, labels included, gets the fill colour, so a label blends into
// the fill behind it.
void SettingsDlg::ColourPart(std::array<wxWindow*, kPiecesPerPart>& part,
                             const std::array<Piece, kPiecesPerPart>& pieces, bool selected)
{
    for (size_t p = 0; p < kPiecesPerPart; ++p) {
        const bool outline = pieces[p].kind == PieceKind::Outline;
        const wxColour& colour = outline ? (selected ? kOutlineSelected : kOutlineUnselected)
                                         : (selected ? kFillSelected : kFillUnselected);
        part[p]->SetBackgroundColour(colour);
        part[p]->Refresh();
    }
}

void SettingsDlg::ResetNavigationColours()
{
    for (auto& block : blocks)
        ColourPart(block, kBlockPieces, false);
    // From 1, because row 0 stays selected.
    for (int row = 1; row < kRowCount; ++row)
        ColourPart(rows[row], kRowPieces, false);
}

// False also for a page not created yet. IsShown is the page's own flag, so the answer doesn't
// depend on the dialog being visible.
bool SettingsDlg::IsPageShown(int row) const
{
    return pages[row] != nullptr && pages[row]->IsShown();
}

// Avoids rebuilding the selection for a click that changes nothing. With the SO PIN page shown,
// (1, 0, true) from the category block returns at once, while (1, 0, false) from the Token row
// goes to the Token page.
void SettingsDlg::SelectUnlessShown(int category, int item, bool anyOfCategory)
{
    for (int row = 0; row < kRowCount; ++row) {
        // An unknown item gives a negative row, which matches none here and is then ignored by
        // SelectPage.
        const bool covered = anyOfCategory ? kRows[row].category == category
                                           : row == RowOf(category, item);
        if (covered && IsPageShown(row))
            return;
    }
    SelectPage(category, item);
}

// Takes the base event class so that one handler serves both the labels' mouse events and the
// buttons' command events, as do the handlers below. Block 0, row 0 and Enter all lead here.
void SettingsDlg::OnGeneralClick(wxEvent&)
{
    SelectUnlessShown(0, 0, true);
}

// From another category this opens the first item, Token.
void SettingsDlg::OnInitializationClick(wxEvent&)
{
    SelectUnlessShown(1, 0, true);
}

// From another category this opens the first item, CSP.
void SettingsDlg::OnLoggingClick(wxEvent&)
{
    SelectUnlessShown(2, 0, true);
}

// The row handlers pass false: a shown page of the same category must not stop the change. The
// item is the row's place within its category, here 0 for Token, then 1 for User PIN and 2 for SO
// PIN.
void SettingsDlg::OnInitializationTokenClick(wxEvent&)
{
    SelectUnlessShown(1, 0, false);
}

void SettingsDlg::OnInitializationUserPINClick(wxEvent&)
{
    SelectUnlessShown(1, 1, false);
}

void SettingsDlg::OnInitializationSOPINClick(wxEvent&)
{
    SelectUnlessShown(1, 2, false);
}

// Items of the logging category count from 0 again: CSP, PKCS11, KSP.
void SettingsDlg::OnLoggingCSPClick(wxEvent&)
{
    SelectUnlessShown(2, 0, false);
}

void SettingsDlg::OnLoggingPKCS11Click(wxEvent&)
{
    SelectUnlessShown(2, 1, false);
}

void SettingsDlg::OnLoggingKSPClick(wxEvent&)
{
    SelectUnlessShown(2, 2, false);
}
