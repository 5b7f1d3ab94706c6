/*
 * Pins the scoring rules to exact numbers. One table drives both the score and the band name taken
 * from that score, so a changed weight shows up as a mismatch in the affected rows. Two further
 * tests isolate what the table covers only in passing: the effect of the minimum length, and the
 * scores at which one band gives way to the next.
 */
#include "PasswordChecker.h"

#include <gtest/gtest.h>

namespace {

struct ScoreCase {
    const wchar_t* pin;
    // The value after clamping to 0 .. 100. "aaaaaaaa" has 32 for length, less 8 for letters only,
    // 42 for repeated letters, 14 for adjacent lowercase, 42 for repeated characters and 75 for
    // five pattern repeats: -149, reported as 0.
    int score;
    const char* band;
    // Printed when the score differs. RL is the count of neighbouring equal letters ignoring case,
    // RC that of identical neighbours; each costs count * (count - 1), so 1 is free and 2 costs 2.
    const char* why;
};

// Scores worked out by hand from the scoring rules, minimum length 8.
const ScoreCase kScores[] = {
    {L"", 0, "VERY WEAK", "empty"},
    {L"A", 3, "VERY WEAK", "4 - 1 letters only"},
    {L"acegikmo", 10, "VERY WEAK", "32 - 8 letters only - 14 adjacent lowercase"},
    {L"abc", 2, "VERY WEAK", "12 - 3 - 4 - 3 one letter run"},
    {L"cba", 2, "VERY WEAK", "reverse alphabet run"},
    {L"xyz", 2, "VERY WEAK", "last forward window"},
    {L"zyx", 2, "VERY WEAK", "first reverse window"},
    {L"yza", 5, "VERY WEAK", "the alphabet does not wrap"},
    {L"ABC", 2, "VERY WEAK", "runs are found case-folded"},
    {L"aBc", 12, "VERY WEAK", "12 + 2 + 4 - 3 letters only - 3 run, no same-case pairs"},
    {L"Qk5#mP8!", 90, "VERY STRONG", "every class, every requirement"},
    {L"Qk5#mP8", 66, "STRONG", "one short of the minimum length: no requirement bonus"},
    {L"aaaaaaaa", 0, "VERY WEAK", "raw -149"},
    {L"aA", 10, "VERY WEAK", "RL = 1 costs nothing and is no RC"},
    {L"aa", 4, "VERY WEAK", "8 - 2 letters only - 2 adjacent lowercase, RC = 1 costs nothing"},
    {L"11", 4, "VERY WEAK", "8 - 2 digits only - 2 adjacent digits"},
    {L"111", 5, "VERY WEAK", "12 + 2 middle - 3 - 4 - 2 for RC = 2"},
    {L"890", 4, "VERY WEAK", "last window of the ascending digit run"},
    {L"210", 4, "VERY WEAK", "last window of the descending digit run"},
    {L"098", 4, "VERY WEAK", "first window of the descending digit run"},
    {L"901", 7, "VERY WEAK", "the digit runs do not wrap"},
    {L"ababx", 4, "VERY WEAK", "a pair repeated at an even position"},
    {L"xabab", 7, "VERY WEAK", "a pair repeated at an odd position does not count"},
    {L"-_ ", 12, "VERY WEAK", "hyphen, underscore and space are no symbols"},
    {L"!@#$%890", 79, "STRONG", "32 + 12 + 30 + 12 - 4 adjacent digits - 3 digit run"},
    {L"!@#$%^&", 80, "VERY STRONG", "28 + 42 + 10"},
    {L"!@#$%^&*()", 100, "VERY STRONG", "raw 116"},
    // Characters the ASCII classes do not know.
    {L"\u00E9", 4, "VERY WEAK", "Latin-1 letter: no class"},
    {L"\u00FF\u00FF\u00FF", 10, "VERY WEAK", "12 - 2 for RC = 2"},
    {L"\u20AC", 10, "VERY WEAK", "above U+00FF counts as a symbol"},
    {L"\u20AC\u20AC", 20, "WEAK", "8 + 12, RC = 1 costs nothing"},
    {L"\U0001F600", 20, "WEAK", "two 16-bit units, both symbols"},
};

}  // namespace

TEST(PasswordChecker, ScoresAndBandsFollowTheRules)
{
    for (const auto& c : kScores) {
        const wxString pin(c.pin);
        PasswordChecker checker(pin, 8);
        const int score = checker.GetScore();
        EXPECT_EQ(score, c.score) << pin.utf8_string() << ": " << c.why;
        // Compares the text, not the pointers, and uses the computed score, so a wrong score can
        // fail here as well.
        EXPECT_STREQ(PasswordChecker::GetStrengthName(score), c.band) << pin.utf8_string();
    }
}

TEST(PasswordChecker, MinimumLengthDecidesTheLengthRequirement)
{
    // 28 for length, 10 each for lowercase and uppercase, 8 for digits, 6 for the symbol and 4 for
    // two middle characters make 66. With minimum 7 the fourth requirement is met and adds 8.
    EXPECT_EQ(PasswordChecker(L"Qk5#mP8", 8).GetScore(), 66);
    EXPECT_EQ(PasswordChecker(L"Qk5#mP8", 7).GetScore(), 74);
}

TEST(PasswordChecker, BandBorders)
{
    // Each border is tried from both sides: 79 misses the lowest score of the top band and falls
    // to the one starting at 60.
    const std::pair<int, const char*> borders[] = {
        {0, "VERY WEAK"}, {19, "VERY WEAK"}, {20, "WEAK"},   {39, "WEAK"},         {40, "GOOD"},
        {59, "GOOD"},     {60, "STRONG"},    {79, "STRONG"}, {80, "VERY STRONG"}, {100, "VERY STRONG"},
    };
    for (const auto& [score, name] : borders) EXPECT_STREQ(PasswordChecker::GetStrengthName(score), name) << score;
}
