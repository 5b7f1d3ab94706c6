#include "PINRandomizer.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <string>

namespace {

const std::wstring kDigits = L"0123456789";
const std::wstring kUpper = L"ABCDEFGHJKMNPQRSTUXYZ";
const std::wstring kLower = L"abcdefghjkmnpqrstuxyz";
const std::wstring kSymbols = L"~!@#$%^&*()+=\\/{}[]><";

// The set a character belongs to: 0 digits, 1 upper, 2 lower, 3 symbols, -1 none.
int SetOf(wchar_t c)
{
    const std::wstring* sets[] = {&kDigits, &kUpper, &kLower, &kSymbols};
    for (int i = 0; i < 4; ++i)
        if (sets[i]->find(c) != std::wstring::npos) return i;
    return -1;
}

// The settings store's randomization flags, with getters as the store has.
struct RandomizationFlags {
    bool userNumbers = true, userUpper = true, userLower = true, userSymbols = true;
    bool soNumbers = true, soUpper = true, soLower = true, soSymbols = true;
    bool GetIsRandomUserPINUseNumbers() const { return userNumbers; }
    bool GetIsRandomUserPINUseUppercaseLetters() const { return userUpper; }
    bool GetIsRandomUserPINUseLowercaseLetters() const { return userLower; }
    bool GetIsRandomUserPINUseSymbols() const { return userSymbols; }
    bool GetIsRandomSOPINUseNumbers() const { return soNumbers; }
    bool GetIsRandomSOPINUseUppercaseLetters() const { return soUpper; }
    bool GetIsRandomSOPINUseLowercaseLetters() const { return soLower; }
    bool GetIsRandomSOPINUseSymbols() const { return soSymbols; }
};

// A uniform index source from a generator with a fixed seed, for the tests
// that count what comes out: the counts are the same on every run.
PINRandomizer::IndexSource Seeded(unsigned seed)
{
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine](uint32_t bound) { return static_cast<uint32_t>((*engine)() % bound); };
}

}  // namespace

TEST(PINRandomizer, LengthsAreKeptAndNothingOutsideTheSetsAppears)
{
    PINRandomizer randomizer(PINRandomizer::CharacterSets{}, 1);
    EXPECT_EQ(randomizer.Generate(0), wxString());
    EXPECT_EQ(randomizer.Generate(-3), wxString());
    for (int length = 1; length <= 32; ++length) {
        const wxString pin = randomizer.Generate(length);
        ASSERT_EQ(static_cast<int>(pin.length()), length);
        for (wxUniChar c : pin) EXPECT_GE(SetOf(static_cast<wchar_t>(c.GetValue())), 0) << pin.utf8_string();
    }
}

TEST(PINRandomizer, OnlyEnabledSetsAppearAndEachOfThemDoes)
{
    for (int mask = 1; mask < 16; ++mask) {
        const PINRandomizer::CharacterSets sets{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0};
        PINRandomizer randomizer(sets, 1, Seeded(mask));
        std::array<int, 4> seen{};
        for (int draw = 0; draw < 50; ++draw) {
            for (wxUniChar c : randomizer.Generate(8)) {
                const int set = SetOf(static_cast<wchar_t>(c.GetValue()));
                ASSERT_GE(set, 0);
                ASSERT_TRUE(mask & (1 << set)) << "set " << set << " is off in mask " << mask;
                ++seen[set];
            }
        }
        for (int set = 0; set < 4; ++set) {
            if (mask & (1 << set)) {
                EXPECT_GT(seen[set], 0) << "set " << set << " never drawn, mask " << mask;
            }
        }
    }
}

TEST(PINRandomizer, EachEnabledSetIsEquallyLikelyWhateverItsSize)
{
    PINRandomizer randomizer(PINRandomizer::CharacterSets{}, 1, Seeded(7));
    std::array<int, 4> seen{};
    std::array<int, 128> perCharacter{};
    constexpr int kCharacters = 20000;
    for (int i = 0; i < kCharacters / 10; ++i) {
        for (wxUniChar c : randomizer.Generate(10)) {
            ++seen[SetOf(static_cast<wchar_t>(c.GetValue()))];
            ++perCharacter[c.GetValue() & 0x7F];
        }
    }
    // A quarter each (a pool of all 73 characters would give digits 14%).
    for (int set = 0; set < 4; ++set) EXPECT_NEAR(seen[set] / double(kCharacters), 0.25, 0.02) << set;
    // Within the digits each one about a tenth of a quarter.
    for (wchar_t d : kDigits) EXPECT_NEAR(perCharacter[d] / double(kCharacters), 0.025, 0.008) << char(d);
}

TEST(PINRandomizer, DrawsFollowTheShuffleExactly)
{
    // A source that always answers its largest index leaves every list in
    // place, so the result is the first character of each set in order;
    // the recorded bounds show each shuffle draws over 0 .. i.
    std::vector<uint32_t> bounds;
    auto largest = [&bounds](uint32_t bound) {
        bounds.push_back(bound);
        return bound - 1;
    };
    PINRandomizer digitsOnly(PINRandomizer::CharacterSets{true, false, false, false}, 1, largest);
    std::vector<uint32_t> expected;
    for (size_t size : {10u, 21u, 21u, 21u})
        for (uint32_t b = 2; b <= size; ++b) expected.push_back(b);
    EXPECT_EQ(bounds, expected) << "digits, uppercase, lowercase, symbols, each over 0 .. i";
    EXPECT_EQ(digitsOnly.Generate(3), wxString("000"));

    // A source that always answers 0 moves the last element to the front.
    auto zero = [](uint32_t) { return 0u; };
    PINRandomizer rotating(PINRandomizer::CharacterSets{true, false, false, false}, 1, zero);
    EXPECT_EQ(rotating.Generate(3), wxString("876")) << "each shuffle starts from the previous order";
    PINRandomizer allSets(PINRandomizer::CharacterSets{}, 1, zero);
    EXPECT_EQ(allSets.Generate(1), wxString(">")) << "the list of sets is shuffled too: symbols come first";
}

TEST(PINRandomizer, ReadsThePINTypesFlagsOnceAtConstruction)
{
    RandomizationFlags flags;
    flags.userUpper = flags.userLower = flags.userSymbols = false;   // User PIN: digits only
    flags.soNumbers = flags.soUpper = flags.soLower = false;         // SO PIN: symbols only
    PINRandomizer user(&flags, 1);
    PINRandomizer so(&flags, 0);
    flags = RandomizationFlags{};   // later changes do not reach them
    for (int draw = 0; draw < 20; ++draw) {
        for (wxUniChar c : user.Generate(8)) EXPECT_EQ(SetOf(static_cast<wchar_t>(c.GetValue())), 0);
        for (wxUniChar c : so.Generate(8)) EXPECT_EQ(SetOf(static_cast<wchar_t>(c.GetValue())), 3);
    }
}

TEST(PINRandomizer, NoEnabledSetFallsBackToAllFour)
{
    PINRandomizer randomizer(PINRandomizer::CharacterSets{false, false, false, false}, 1, Seeded(11));
    std::array<int, 4> seen{};
    for (int draw = 0; draw < 50; ++draw)
        for (wxUniChar c : randomizer.Generate(8)) ++seen[SetOf(static_cast<wchar_t>(c.GetValue()))];
    for (int set = 0; set < 4; ++set) EXPECT_GT(seen[set], 0) << set;
}

TEST(PINRandomizer, SecureIndexIsInRangeAndUniform)
{
    EXPECT_EQ(PINRandomizer::SecureIndex(1), 0u);
    std::array<int, 3> counts{};
    constexpr int kDraws = 30000;
    for (int i = 0; i < kDraws; ++i) {
        const uint32_t index = PINRandomizer::SecureIndex(3);
        ASSERT_LT(index, 3u);
        ++counts[index];
    }
    for (int count : counts) EXPECT_NEAR(count / double(kDraws), 1.0 / 3, 0.02);
}
