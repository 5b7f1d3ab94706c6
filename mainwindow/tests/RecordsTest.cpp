/*
 * Checks, with plain values and no window, how slot records are reset, how PINs are scrambled and
 * how the row table is rebuilt. BuildSlotRows gets the old rows and the newly listed slots with
 * their serial numbers, and returns new rows; a login is carried over by serial number, not by
 * slot or position. The cached PINs in the rows are scrambled, so the tests pass them through
 * ScramblePIN again before comparing.
 */
#include "SlotRecords.h"

#include <gtest/gtest.h>

namespace {

TEST(ScramblePIN, IsReversibleAndKeepsTheLength)
{
    // The lengths lie around the five-unit key: nothing, one unit, exactly one round, one unit
    // past it, and 13 units for two rounds and three more.
    const wxString cases[] = {
        wxString(),
        "1",
        "12345",
        "123456",
        "abcdefghijklm",
        wxString::FromUTF8("p\xC3\xA1ss\xE2\x82\xAC\xC5\x93"),      // above U+00FF
        wxString::FromUTF8("\xF0\x9F\x94\x91key\xF0\x9F\x94\x91"),  // beyond the basic plane
    };
    for (const wxString& pin : cases) {
        const wxString scrambled = ScramblePIN(pin);
        EXPECT_EQ(scrambled.length(), pin.length()) << pin;
        EXPECT_EQ(ScramblePIN(scrambled), pin) << pin;
        // An empty PIN scrambles to an empty string, which equals its input, so the inequality
        // holds just for the others.
        if (!pin.empty()) {
            EXPECT_NE(scrambled, pin) << pin;
        }
    }
}

TEST(ScramblePIN, KeyRepeatsEveryFiveUnits)
{
    const wxString scrambled = ScramblePIN("aaaaaaaaaaa");
    // Equal input letters leave the key as the sole source of difference. With 11 letters, i runs
    // from 0 to 5 and the last pair is 5 and 10. Adding on the left also avoids the unsigned wrap
    // that length() - 5 would give on a short string.
    for (size_t i = 0; i + 5 < scrambled.length(); ++i)
        EXPECT_EQ(scrambled[i], scrambled[i + 5]) << i;
}

TEST(SlotRecords, NewRecordsAreInTheResetState)
{
    const SlotRecord row;
    EXPECT_EQ(row.slotId, kUnusedSlotId);
    EXPECT_TRUE(row.IsUnused());
    EXPECT_FALSE(row.cardPresent || row.tokenSupported || row.loggedIn);
    EXPECT_TRUE(row.serialNumber.empty() && row.cachedPIN.empty() && row.description.empty());

    const TokenInfo token;
    EXPECT_FALSE(token.initialized || token.ready || token.minPinLenValid || token.maxPinLenValid);
    EXPECT_EQ(token.maxPinLen, 0u);
    EXPECT_EQ(token.minPinLen, 0u);
    EXPECT_TRUE(token.label.empty() && token.model.empty());
}

// Builds an old row as it stands after a login, with the PIN stored scrambled; a plain PIN here
// would make the comparison after the rebuild fail.
SlotRecord LoggedInRow(CK_SLOT_ID id, const char* serial, const char* cachedPin)
{
    SlotRecord row;
    row.slotId = id;
    row.serialNumber = serial;
    row.cardPresent = true;
    row.loggedIn = true;
    row.cachedPIN = ScramblePIN(cachedPin);
    return row;
}

TEST(BuildSlotRows, LoginStateFollowsTheTokenBySerialNumber)
{
    SlotRows old{};
    old[0] = LoggedInRow(0, "SER-A", "1111");
    old[1] = LoggedInRow(1, "SER-B", "2222");

    // Token B moved to another slot, A is gone, a new token C appeared, and
    // slot 2 is empty.
    const SlotRows rows = BuildSlotRows(old, {{5, "SER-B"}, {6, "SER-C"}, {7, ""}});
    EXPECT_EQ(rows[0].slotId, 5u);
    EXPECT_TRUE(rows[0].loggedIn);
    // SER-B was in old row 1 and is now listed first, so its PIN must turn up in row 0 beside the
    // new slot id 5.
    EXPECT_EQ(ScramblePIN(rows[0].cachedPIN), "2222");
    EXPECT_TRUE(rows[1].cardPresent);
    EXPECT_FALSE(rows[1].loggedIn);
    EXPECT_TRUE(rows[1].cachedPIN.empty());
    // An empty serial number in the list stands for a slot without a card; the row still takes its
    // place in the table.
    EXPECT_FALSE(rows[2].cardPresent);
    EXPECT_FALSE(rows[2].loggedIn);
    for (size_t i = 3; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].IsUnused()) << i;
}

TEST(BuildSlotRows, SearchStopsAtTheFirstUnusedOldRow)
{
    SlotRows old{};
    old[0] = LoggedInRow(0, "SER-A", "1111");
    // Row 1 unused; row 2 is stale and must not be consulted.
    old[2] = LoggedInRow(2, "SER-Z", "9999");
    const SlotRows rows = BuildSlotRows(old, {{0, "SER-Z"}});
    EXPECT_FALSE(rows[0].loggedIn);
}

TEST(BuildSlotRows, SerialNumbersMustMatchExactly)
{
    SlotRows old{};
    old[0] = LoggedInRow(0, "SER-A", "1111");
    // One near miss each: a trailing blank, another case, a shorter prefix and a longer string.
    for (const char* other : {"SER-A ", "ser-a", "SER-", "SER-AB"}) {
        const SlotRows rows = BuildSlotRows(old, {{0, other}});
        EXPECT_FALSE(rows[0].loggedIn) << other;
    }
}

TEST(BuildSlotRows, MoreSlotsThanRowsFillAllRowsAndNoMore)
{
    std::vector<ListedSlot> listed;
    for (CK_SLOT_ID id = 0; id < 20; ++id)
        listed.push_back({id, wxString::Format("S%lu", id)});
    const SlotRows rows = BuildSlotRows(SlotRows{}, listed);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kMaxSlotRows));
    // Ids equal list positions, so the id in the last row shows that the first entries were kept
    // in order. The size is asserted first because this line indexes by kMaxSlotRows.
    EXPECT_EQ(rows[kMaxSlotRows - 1].slotId, static_cast<CK_SLOT_ID>(kMaxSlotRows - 1));
}

}  // namespace
