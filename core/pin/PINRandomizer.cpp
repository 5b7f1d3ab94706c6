/*
 * Builds PINs from four character lists that stay shuffled inside the object between draws. The
 * constructor fills and shuffles them once. For each character, Generate shuffles them all again,
 * then shuffles pointers to the enabled lists and takes the first character of the first one. Each
 * random choice goes through the index source, so an exception from SecureIndex leaves the
 * constructor or Generate.
 */
#include "PINRandomizer.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <string_view>

namespace {

// Letters easily mistaken for digits or for each other.
constexpr std::string_view kSkippedLetters = "ILOVW";
constexpr std::wstring_view kSymbols = L"~!@#$%^&*()+=\\/{}[]><";

}  // namespace

PINRandomizer::PINRandomizer(const CharacterSets& sets, int userType, IndexSource random)
    : userType(userType),
      useNumbers(sets.useNumbers),
      useUppercaseLetters(sets.useUppercaseLetters),
      useLowercaseLetters(sets.useLowercaseLetters),
      useSymbols(sets.useSymbols),
      random(std::move(random))
{
    for (wchar_t d = L'0'; d <= L'9'; ++d) digits.push_back(d);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (kSkippedLetters.find(letter) != std::string_view::npos) continue;
        lowercaseLetters.push_back(static_cast<wchar_t>(letter - 'A' + 'a'));
        uppercaseLetters.push_back(static_cast<wchar_t>(letter));
    }
    symbols.assign(kSymbols.begin(), kSymbols.end());

    Shuffle(digits);
    Shuffle(uppercaseLetters);
    Shuffle(lowercaseLetters);
    Shuffle(symbols);

    if (!useNumbers && !useUppercaseLetters && !useLowercaseLetters && !useSymbols)
        useNumbers = useUppercaseLetters = useLowercaseLetters = useSymbols = true;
}

PINRandomizer::~PINRandomizer() = default;

template <class T>
void PINRandomizer::Shuffle(std::vector<T>& list)
{
    // The bound i + 1 lets an element stay where it is, which a uniform shuffle needs. With a
    // source that always answers 0, 0123 becomes 1023, 2013, then 3012.
    for (size_t i = 1; i < list.size(); ++i) {
        const size_t j = random(static_cast<uint32_t>(i + 1));
        if (j != i) std::swap(list[i], list[j]);
    }
}

wxString PINRandomizer::Generate(int length)
{
    wxString pin;
    for (int i = 0; i < length; ++i) {
        // Every set is reshuffled whether it takes part or not, so each
        // character starts from the order the previous one left.
        Shuffle(digits);
        Shuffle(uppercaseLetters);
        Shuffle(lowercaseLetters);
        Shuffle(symbols);

        std::vector<const Set*> enabled;
        if (useNumbers) enabled.push_back(&digits);
        if (useUppercaseLetters) enabled.push_back(&uppercaseLetters);
        if (useLowercaseLetters) enabled.push_back(&lowercaseLetters);
        if (useSymbols) enabled.push_back(&symbols);
        // The constructor turns all sets on when none is enabled, so this list has a front. Only
        // pointers move here; the sets keep their order.
        Shuffle(enabled);
        pin += enabled.front()->front();
    }
    return pin;
}

uint32_t PINRandomizer::SecureIndex(uint32_t bound)
{
    // Also keeps a bound of 0 away from the modulo below.
    if (bound <= 1) return 0;
    // Values at or above the largest multiple of bound would favour the
    // small indexes; draw again instead.
    const uint64_t range = uint64_t{1} << 32;
    // For bound 3 the limit is 4294967295, so only that one value is redrawn. For a power of two
    // it is 2^32 itself, which needs the 64-bit type.
    const uint64_t limit = range - range % bound;
    for (;;) {
        unsigned char bytes[4];
        if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the random generator failed");
        const uint64_t value = uint64_t{bytes[0]} | uint64_t{bytes[1]} << 8 | uint64_t{bytes[2]} << 16 |
                               uint64_t{bytes[3]} << 24;
        if (value < limit) return static_cast<uint32_t>(value % bound);
    }
}
