#include "PasswordChecker.h"

#include <wx/translation.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

// The characters that count as symbols besides every unit above U+00FF.
// Counting those units as symbols is a deliberate mend: the checker this one
// replaces handed them to the C library's character tests, which are only
// defined up to 0xFF; a character outside Latin-1 widens what a guesser must
// try as a symbol does, so it scores as one.
constexpr std::u16string_view kSymbols = u"`~!@#$%^&*()+=\\|?.,';:\"/{}[]><";

// Alphabet and digit runs whose three-character windows cost points.
constexpr std::u16string_view kLetterRuns[] = {u"abcdefghijklmnopqrstuvwxyz", u"zyxwvutsrqponmlkjihgfedcba"};
constexpr std::u16string_view kDigitRuns[] = {u"01234567890", u"09876543210"};

struct Band {
    int lowest;
    const char* name;
};
// Highest first; wxTRANSLATE marks the names for the catalog.
constexpr Band kBands[] = {
    {80, wxTRANSLATE("VERY STRONG")}, {60, wxTRANSLATE("STRONG")}, {40, wxTRANSLATE("GOOD")},
    {20, wxTRANSLATE("WEAK")},        {0, wxTRANSLATE("VERY WEAK")},
};

// Only ASCII is classified: the C classification functions are undefined
// for values above 0xFF, and a PIN may hold any character the user pasted.
bool IsUpper(char16_t c) { return c >= u'A' && c <= u'Z'; }
bool IsLower(char16_t c) { return c >= u'a' && c <= u'z'; }
bool IsLetter(char16_t c) { return IsUpper(c) || IsLower(c); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsSymbol(char16_t c) { return c > 0xFF || kSymbols.find(c) != std::u16string_view::npos; }
char16_t Fold(char16_t c) { return IsUpper(c) ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string ToUnits(const wxString& text)
{
    std::u16string units;
    for (wxUniChar ch : text) {
        const wxUint32 cp = ch.GetValue();
        if (cp > 0xFFFF) {
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    return units;
}

// Occurrences of `window`, each search resuming after the previous match.
int CountOccurrences(std::u16string_view text, std::u16string_view window)
{
    int count = 0;
    for (size_t at = text.find(window); at != std::u16string_view::npos; at = text.find(window, at + window.size()))
        ++count;
    return count;
}

int CountRunWindows(std::u16string_view text, std::u16string_view run)
{
    int count = 0;
    for (size_t start = 0; start + 3 <= run.size(); ++start) count += CountOccurrences(text, run.substr(start, 3));
    return count;
}

// Even positions where a pair (or a triple) is repeated right after itself.
int CountPatternRepeats(std::u16string_view pin)
{
    int repeats = 0;
    for (size_t width : {2u, 3u}) {
        for (size_t i = 0; i + 2 * width <= pin.size(); i += 2)
            if (pin.substr(i, width) == pin.substr(i + width, width)) ++repeats;
    }
    return repeats;
}

}  // namespace

PasswordChecker::PasswordChecker(const wxString& password, int minLength) : password(password), minLength(minLength)
{
}

PasswordChecker::~PasswordChecker() = default;

int PasswordChecker::GetScore() const
{
    const std::u16string pin = ToUnits(password);
    const int n = static_cast<int>(pin.size());
    if (n == 0) return 0;

    int upper = 0, lower = 0, digits = 0, symbols = 0, letters = 0, middle = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t c = pin[i];
        upper += IsUpper(c);
        lower += IsLower(c);
        digits += IsDigit(c);
        symbols += IsSymbol(c);
        letters += IsLetter(c);
        if (i > 0 && i < n - 1 && (IsDigit(c) || IsSymbol(c))) ++middle;
    }

    int repeatedLetters = 0, repeatedChars = 0, adjacentUpper = 0, adjacentLower = 0, adjacentDigits = 0;
    for (int i = 0; i + 1 < n; ++i) {
        const char16_t c = pin[i], next = pin[i + 1];
        repeatedLetters += IsLetter(c) && Fold(c) == Fold(next);
        repeatedChars += c == next;
        adjacentUpper += IsUpper(c) && IsUpper(next);
        adjacentLower += IsLower(c) && IsLower(next);
        adjacentDigits += IsDigit(c) && IsDigit(next);
    }

    std::u16string folded = pin;
    std::transform(folded.begin(), folded.end(), folded.begin(), Fold);
    int letterRuns = 0, digitRuns = 0;
    for (auto run : kLetterRuns) letterRuns += CountRunWindows(folded, run);
    for (auto run : kDigitRuns) digitRuns += CountRunWindows(pin, run);
    const int patternRepeats = CountPatternRepeats(pin);

    const int requirements = (lower > 0) + (upper > 0) + (middle > 0) + (n >= minLength);

    int score = 4 * n;
    if (lower > 0) score += 2 * (n - lower);
    if (upper > 0) score += 2 * (n - upper);
    if (digits < n) score += 4 * digits;
    score += 6 * symbols;
    score += 2 * middle;
    if (requirements == 4) score += 2 * requirements;
    if (letters == n) score -= n;
    if (digits == n) score -= n;
    score -= repeatedLetters * (repeatedLetters - 1);
    score -= 2 * (adjacentDigits + adjacentLower + adjacentUpper);
    score -= 3 * letterRuns;
    score -= repeatedChars * (repeatedChars - 1);
    score -= 3 * patternRepeats * patternRepeats;
    score -= 3 * digitRuns;
    return std::clamp(score, 0, 100);
}

const char* PasswordChecker::GetStrengthName(int score)
{
    for (const auto& band : kBands)
        if (score >= band.lowest) return band.name;
    return kBands[std::size(kBands) - 1].name;
}
