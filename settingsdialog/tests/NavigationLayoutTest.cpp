// Where the category column puts its blocks and rows for each expanded
// category and language.
#include <gtest/gtest.h>

#include "SettingsNavigation.h"

using namespace settingsnav;

namespace {

// Checks the pure layout arithmetic of the category column, with no dialog open. The table feeds a
// category and language to ArrangeNavigation and compares block tops, row visibility and the tops
// of visible rows; a hidden row's position is left unchecked. The other tests cover the KSP row
// and the mapping from category and item to row number.
TEST(NavigationLayout, BlocksAndRowsForEveryCategoryAndLanguage)
{
    struct Case {
        int category;
        const char* language;
        std::array<int, kCategoryCount> blocks;
        std::array<int, kRowCount> rowTops;   // 0: row hidden
    };
    const Case cases[] = {
        {0, "English", {24, 104, 154}, {66, 0, 0, 0, 0, 0, 0}},
        {0, "Portuguese", {24, 104, 154}, {66, 0, 0, 0, 0, 0, 0}},
        {0, "spanish", {24, 104, 154}, {66, 0, 0, 0, 0, 0, 0}},   // exact names only
        {0, "Spanish", {24, 120, 170}, {66, 0, 0, 0, 0, 0, 0}},
        {0, "Bulgarian", {24, 120, 170}, {66, 0, 0, 0, 0, 0, 0}},
        {1, "English", {24, 74, 214}, {0, 116, 146, 176, 0, 0, 0}},
        {1, "Spanish", {24, 74, 214}, {0, 116, 146, 176, 0, 0, 0}},
        {2, "English", {24, 74, 124}, {0, 0, 0, 0, 166, 196, 0}},
        {2, "Bulgarian", {24, 74, 124}, {0, 0, 0, 0, 166, 196, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "category " << c.category << ", " << c.language);
        const Arrangement a = ArrangeNavigation(c.category, c.language);
        EXPECT_EQ(a.blockTop, c.blocks);
        for (int row = 0; row < kRowCount; ++row) {
            EXPECT_EQ(a.rowShown[row], c.rowTops[row] != 0) << "row " << row;
            if (c.rowTops[row] != 0) {
                EXPECT_EQ(a.rowTop[row], c.rowTops[row]) << "row " << row;
            }
        }
    }
}

TEST(NavigationLayout, TheKSPRowHasItsPlaceButIsNeverShown)
{
    // The place continues the 30 step of the rows above it, 166 and 196, although the row stays
    // hidden.
    EXPECT_EQ(ExpandedRowTop(kHiddenRow, "English"), 226);
    for (int category = 0; category < kCategoryCount; ++category)
        EXPECT_FALSE(ArrangeNavigation(category, "English").rowShown[kHiddenRow]);
}

TEST(NavigationLayout, RowsAddressTheirPages)
{
    EXPECT_EQ(RowOf(0, 0), 0);
    EXPECT_EQ(RowOf(1, 2), 3);
    // Rows are numbered straight through the categories: one in the first and three in the second
    // put this at 1 + 3 + 1 = 5.
    EXPECT_EQ(RowOf(2, 1), 5);
    EXPECT_EQ(RowOf(2, 2), 6);
    // The first category has a single row, so item 1 has no row and gives -1.
    EXPECT_EQ(RowOf(0, 1), -1);
}

}  // namespace
