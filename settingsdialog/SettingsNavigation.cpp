// SettingsNavigation.cpp - the pieces, categories and rows of the settings
// dialog's column, and where they stand.
#include "SettingsNavigation.h"

#include <wx/intl.h>

namespace settingsnav {

namespace {
// Holds the tables that describe a settings column and computes where its blocks and rows stand.
// ArrangeNavigation walks the categories from top to bottom, carrying a running top edge that
// grows by a fixed step for a collapsed block and by the height of the shown rows for the expanded
// one. The other functions search the row table or reuse that walk. No state is kept between
// calls, so a new arrangement is computed for each change of category or language.
constexpr int kFirstBlockTop = 24;
constexpr int kBlockHeight = 38;
constexpr int kFirstRowOffset = 42;
constexpr int kRowHeight = 26;
constexpr int kRowGap = 4;
constexpr int kGapAfterRows = 12;
// Equals block height plus the gap, 38 + 12, so a collapsed block leaves the same space below it
// as an expanded one.
constexpr int kCollapsedBlockStep = 50;
}  // namespace

const std::array<Piece, kPiecesPerPart> kBlockPieces = {{
    {"_OL_0", PieceKind::Outline, 14, 0, 1, 38},
    {"_OL_1", PieceKind::Outline, 15, 0, 178, 1},
    {"_OL_2", PieceKind::Outline, 192, 0, 1, 38},
    {"_OL_3", PieceKind::Outline, 15, 37, 178, 1},
    {"_ICON", PieceKind::Icon, 15, 1, 36, 36},
    {"_BG_0", PieceKind::Fill, 51, 1, 141, 11},
    {"", PieceKind::Label, 51, 12, 141, 16},
    {"_BG_1", PieceKind::Fill, 51, 28, 141, 9},
}};

// In a tall row the label grows from 16 to 32 and the fill below it moves from 22 to 38, so the
// pieces still meet without a gap.
const std::array<Piece, kPiecesPerPart> kRowPieces = {{
    {"", PieceKind::Label, 52, 6, 140, 16, true, false},
    {"_OL_0", PieceKind::Outline, 34, 0, 1, 26, true, false},
    {"_OL_1", PieceKind::Outline, 35, 0, 157, 1},
    {"_OL_2", PieceKind::Outline, 192, 0, 1, 26, true, false},
    {"_OL_3", PieceKind::Outline, 35, 25, 157, 1, false, true},
    {"_BG_0", PieceKind::Fill, 35, 1, 17, 24, true, false},
    {"_BG_1", PieceKind::Fill, 52, 1, 140, 5},
    {"_BG_2", PieceKind::Fill, 52, 22, 140, 3, false, true},
}};

const std::array<Category, kCategoryCount> kCategories = {{
    {"GENERAL", wxTRANSLATE("General"), wxTRANSLATE("GENERAL"), "CatGeneralDef", "CatGeneralSel"},
    {"INITIALIZATION", wxTRANSLATE("Initialization"), wxTRANSLATE("INITIALIZATION"),
     "CatInitializationDef", "CatInitializationSel"},
    {"LOGGING", wxTRANSLATE("Logging Preference"), wxTRANSLATE("LOGGING PREFERENCE"),
     "CatLoggingDef", "CatLoggingSel"},
}};

// Positions matter: row 0 is the one that can be tall, kHiddenRow is an index into this table, and
// the category numbers index kCategories.
const std::array<Row, kRowCount> kRows = {{
    {"GENERAL_APPLICATION", wxTRANSLATE("Application Settings"), 0, 0, wxTRANSLATE("Settings:"),
     wxTRANSLATE("Set up all the basic utility operations")},
    {"INITIALIZATION_TOKEN", wxTRANSLATE("Token Settings"), 1, 0, wxTRANSLATE("Token Settings:"),
     wxTRANSLATE("Customize general token settings")},
    {"INITIALIZATION_USER_PIN", wxTRANSLATE("User PIN"), 1, 1, wxTRANSLATE("User PIN:"),
     wxTRANSLATE("Customize User PIN settings")},
    {"INITIALIZATION_SO_PIN", wxTRANSLATE("SO PIN"), 1, 2, wxTRANSLATE("SO PIN:"),
     wxTRANSLATE("Customize SO PIN settings")},
    {"LOGGING_CSP", wxTRANSLATE("CSP"), 2, 0, wxTRANSLATE("CSP - Cryptographic Service Provider:"),
     wxTRANSLATE("Set up CSP logging preference")},
    {"LOGGING_PKCS11", wxTRANSLATE("PKCS#11"), 2, 1,
     wxTRANSLATE("PKCS#11 - Cryptographic Token Interface:"),
     wxTRANSLATE("Set up PKCS#11 logging preference")},
    {"LOGGING_KSP", wxTRANSLATE("KSP"), 2, 2, wxTRANSLATE("KSP - Key Storage Provider:"),
     wxTRANSLATE("Set up KSP logging preference")},
}};

// Category 1 with item 2 gives row 3. The hidden row is found too, and a result of -1 must not be
// used as an index.
int RowOf(int category, int item)
{
    for (int row = 0; row < kRowCount; ++row)
        if (kRows[row].category == category && kRows[row].item == item)
            return row;
    return -1;
}

bool HasTallGeneralRow(const wxString& language)
{
    // Exact names, as the language setting stores them.
    return language == "Bulgarian" || language == "Spanish";
}

// With category 2 expanded, the blocks stand at 24, 74 and 124 and its rows at 166, 196 and 226.
// With category 0 expanded, the second block stands at 104, or at 120 in Spanish. A number
// matching no category leaves all blocks collapsed.
Arrangement ArrangeNavigation(int expandedCategory, const wxString& language)
{
    Arrangement result;
    int top = kFirstBlockTop;
    for (int category = 0; category < kCategoryCount; ++category) {
        result.blockTop[category] = top;
        if (category != expandedCategory) {
            top += kCollapsedBlockStep;
            continue;
        }
        int rowTop = top + kFirstRowOffset;
        int lastBottom = top + kBlockHeight;
        for (int row = 0; row < kRowCount; ++row) {
            if (kRows[row].category != category)
                continue;
            int height = kRowHeight;
            if (row == 0 && HasTallGeneralRow(language)) {
                height += kTallRowExtra;
                result.tallGeneralRow = true;
            }
            result.rowTop[row] = rowTop;
            rowTop += height + kRowGap;
            // The hidden row leaves the loop after its top is recorded, so ExpandedRowTop can
            // still place it, but it does not push lastBottom down.
            if (row == kHiddenRow)
                continue;
            result.rowShown[row] = true;
            lastBottom = result.rowTop[row] + height;
        }
        top = lastBottom + kGapAfterRows;
    }
    return result;
}

// The row's own category is treated as expanded, whichever one is open in the dialog. The row has
// to be from 0 to 6, as it indexes the table unchecked.
int ExpandedRowTop(int row, const wxString& language)
{
    return ArrangeNavigation(kRows[row].category, language).rowTop[row];
}

}  // namespace settingsnav
