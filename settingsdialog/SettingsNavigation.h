// SettingsNavigation.h - the settings dialog's category column as data.
//
// The column is an accordion of three category blocks; the expanded
// category shows its rows under its block. Every block and row is made of
// eight flat pieces (four 1-pixel outlines, fills and a name label; a block
// also has its icon). The tables below give each piece's name suffix and its
// place relative to the block's or row's top edge; ArrangeNavigation() says
// where the blocks and rows stand for an expanded category. The dialog only
// creates, moves and colours what these tables describe.
#ifndef TOVRIK_SETTINGSDIALOG_SETTINGSNAVIGATION_H
#define TOVRIK_SETTINGSDIALOG_SETTINGSNAVIGATION_H

#include <wx/string.h>

#include <array>
#include <cstddef>

namespace settingsnav {

enum class PieceKind { Outline, Fill, Icon, Label };

// One piece: the suffix of its control name (the label takes the bare
// name), its kind and its rectangle relative to the block's or row's top.
// In a tall row a piece grows or moves down by kTallRowExtra where marked.
struct Piece {
    const char* suffix;
    PieceKind kind;
    int x, dy, width, height;
    bool growsWhenTall = false;
    bool movesWhenTall = false;
};

constexpr size_t kPiecesPerPart = 8;

// Block pieces in the column's order; names ID_BTN_<CAT><suffix>, the label
// ID_LBE_<CAT>.
extern const std::array<Piece, kPiecesPerPart> kBlockPieces;
// Row pieces in the order of their fixed identifiers 8k .. 8k+7 (label
// first); names ID_BTN_<ROW><suffix>, the label ID_LBE_<ROW>.
extern const std::array<Piece, kPiecesPerPart> kRowPieces;

constexpr int kCategoryCount = 3;
constexpr int kRowCount = 7;

struct Category {
    const char* name;          // <CAT> of the control names
    const char* label;         // the block's name (translated)
    const char* header;        // ID_LBE_HEADER_0 while expanded (translated)
    const char* iconDefault;   // artwork while collapsed
    const char* iconSelected;  // artwork while expanded
};
extern const std::array<Category, kCategoryCount> kCategories;

// Rows in page order; row r shows page r of the dialog.
struct Row {
    const char* name;          // <ROW> of the control names
    const char* label;         // the row's name (translated)
    int category;
    int item;
    const char* title;         // ID_LBE_HEADER_1 (translated)
    const char* description;   // ID_LBE_DESCRIPTION (translated)
};
extern const std::array<Row, kRowCount> kRows;

// The row of (category, item); -1 when there is none.
int RowOf(int category, int item);

// The row's place while its category is expanded (the hidden row included).
int ExpandedRowTop(int row, const wxString& language);

// The KSP row is built but never shown, so its page cannot be opened.
constexpr int kHiddenRow = 6;

// The General row is two lines high in the languages whose name for it
// wraps; its pieces grow by this much and everything below moves down.
constexpr int kTallRowExtra = 16;
bool HasTallGeneralRow(const wxString& language);

struct Arrangement {
    std::array<int, kCategoryCount> blockTop{};
    std::array<bool, kRowCount> rowShown{};
    std::array<int, kRowCount> rowTop{};   // rows of the expanded category
    bool tallGeneralRow = false;
};

// Blocks are 38 pixels high; the first row starts 42 below its block's top;
// rows follow every 30 pixels (26 high, 4 apart); the next block starts 12
// below the last row, or 50 below a collapsed block.
Arrangement ArrangeNavigation(int expandedCategory, const wxString& language);

}  // namespace settingsnav

#endif
