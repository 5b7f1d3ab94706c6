/*
 * Exercises the UTF-16 helpers with literal strings, chiefly at their edges: terminators, letters
 * beyond ASCII, units too large for Latin-1, broken UTF-8 and surrogates without a partner.
 */
#include <gtest/gtest.h>

#include "u16.h"

TEST(U16, LengthCompareAndFind) {
    EXPECT_EQ(u16::Length(u""), 0u);
    EXPECT_EQ(u16::Length(u"RSA"), 3u);
    EXPECT_EQ(u16::Compare(u"RSA", u"RSA"), 0);
    // The first string ends where the second has a space, so 0 is compared with 0x20 and the
    // result is negative.
    EXPECT_LT(u16::Compare(u"RSA", u"RSA "), 0);
    EXPECT_GT(u16::Compare(u"rsa", u"RSA"), 0);
    EXPECT_FALSE(u16::Equal(nullptr, u"RSA"));
    EXPECT_TRUE(u16::Equal(u"SHA256", u"SHA256"));
    EXPECT_FALSE(u16::Equal(u"sha256", u"SHA256"));

    const char16_t *text = u"Reader A\\Key";
    // The escaped backslash is a single unit: "Reader A" fills units 0 to 7 and the match starts
    // at 8.
    EXPECT_EQ(u16::Find(text, u"\\Key"), text + 8);
    EXPECT_EQ(u16::Find(text, u""), text);
    EXPECT_EQ(u16::Find(text, u"KeyX"), nullptr);
}

TEST(U16, CaseFoldingTouchesOnlyAsciiLetters) {
    struct Case {
        const char16_t *a, *b;
        std::size_t n;
        bool equal;
    } cases[] = {
        {u"ABC", u"abc", 3, true},
        {u"ABCXYZ", u"abc", 3, true},   // prefix within n
        {u"ABC", u"abd", 3, false},
        {u"\u00C4", u"\u00E4", 1, false}, // Latin-1 letters are not folded
        {u"[", u"{", 1, false},           // neighbours of the letter ranges
        {u"AB", u"ab\0z", 4, true},       // stops at the terminator
    };
    for (const Case &c : cases)
        EXPECT_EQ(u16::CompareNoCaseAscii(c.a, c.b, c.n) == 0, c.equal)
            << u16::ToUtf8(c.a) << " / " << u16::ToUtf8(c.b);
}

TEST(U16, Latin1RefusesUnitsAboveFF) {
    // The old content shows that the conversion replaces the output rather than appending to it.
    std::string out = "stale";
    EXPECT_TRUE(u16::ToLatin1(u"Caf\u00E9", out));
    EXPECT_EQ(out, "Caf\xE9");
    EXPECT_FALSE(u16::ToLatin1(u"A\u0100B", out));
    EXPECT_TRUE(out.empty());
    // The literal is split because a hex escape would otherwise take the "a" as another digit.
    EXPECT_EQ(u16::FromLatin1("\xFF" "a"), u"\u00FF" u"a");
}

TEST(U16, Utf8RoundTripAndRepair) {
    const std::u16string samples[] = {u"", u"plain", u"\u00E7\u00E3o", u"\u20AC", u"\U0001F511"};
    for (const auto &s : samples)
        EXPECT_EQ(u16::FromUtf8(u16::ToUtf8(s)), s);
    EXPECT_EQ(u16::ToUtf8(u"\u00E9"), "\xC3\xA9");
    EXPECT_EQ(u16::FromUtf8("a\xFF" "b"), u"a\uFFFDb");
    // E2 announces two more bytes but only one follows, so each of the two bytes is replaced by
    // itself.
    EXPECT_EQ(u16::FromUtf8("\xE2\x82"), u"\uFFFD\uFFFD"); // cut short
    const char16_t lone[] = {0xD800, u'x', 0};
    EXPECT_EQ(u16::ToUtf8(lone), "\xEF\xBF\xBDx");
}

TEST(U16, WellFormedTextHasEverySurrogateInAPair) {
    // In twoHighs the last two units form a pair, yet the text fails because the first high
    // surrogate is followed by another high one.
    const char16_t pair[] = {u'a', 0xD83D, 0xDD11, 0}, lowAlone[] = {u'S', 0xDC00, 0}, highAlone[] = {u'S', 0xD800, 0},
                   highLast[] = {0xDBFF, 0}, reversed[] = {0xDC00, 0xD800, 0}, twoHighs[] = {0xD800, 0xD800, 0xDC00, 0};
    EXPECT_TRUE(u16::IsWellFormed(u""));
    EXPECT_TRUE(u16::IsWellFormed(u"plain \u00E9 \uFFFD"));
    EXPECT_TRUE(u16::IsWellFormed(pair));
    for (const char16_t *notText : {lowAlone, highAlone, highLast, reversed, twoHighs})
        EXPECT_FALSE(u16::IsWellFormed(notText)) << u16::ToUtf8(notText);
}
