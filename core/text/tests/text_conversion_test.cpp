// The conversions must give the same bytes whatever the process locale is:
// every case runs once under "C" and once under "C.UTF-8", the two locales in
// which a wcstombs-based conversion goes wrong in different ways (it fails on
// "é" under "C" and writes two bytes for it under UTF-8).
#include "TextConversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// Not zero, so a stray zero written past the end shows up as damage.
constexpr unsigned char kGuard = 0xAA;
constexpr std::size_t kGuardBytes = 8;

// A buffer of the given size followed by guard bytes that must survive.
struct GuardedBuffer {
    // The usable part starts out filled with the guard value as well. A conversion that forgot to
    // zero its buffer would leave 0xAA where the tests expect padding.
    explicit GuardedBuffer(std::size_t size) : size(size), bytes(size + kGuardBytes, kGuard) {}

    std::vector<unsigned char> Content() const
    {
        // Leaves the guard bytes out; GuardIntact checks those separately.
        return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
    }
    bool GuardIntact() const
    {
        for (std::size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != kGuard)
                return false;
        return true;
    }

    std::size_t size;
    std::vector<unsigned char> bytes;
};

// The full content a buffer should have: the expected bytes, then zeros up to size. Comparing
// against it checks the text and the padding at once. A head longer than size would be cut by
// resize, so expected values must fit.
std::vector<unsigned char> Padded(const std::string& head, std::size_t size)
{
    std::vector<unsigned char> result(head.begin(), head.end());
    result.resize(size, 0);
    return result;
}

// Runs each TEST_P body under the locale given as its parameter and puts the earlier one back
// afterwards. The locale belongs to the whole process, so without the restore it would leak into
// later tests.
class UnderLocale : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        // Copied into a string because the next setlocale call may overwrite the text behind the
        // returned pointer.
        saved = previous != nullptr ? previous : "C";
        // Fails the test where the locale is not installed, rather than running the case under the
        // wrong one. The old name is saved by then, so TearDown still has something to restore.
        ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr) << "locale " << GetParam();
    }
    void TearDown() override { std::setlocale(LC_ALL, saved.c_str()); }

private:
    std::string saved;
};

// One row for either text writer. When complete is false, expected holds the part written before
// the conversion stopped, because both writers leave that part in the buffer.
struct BufferCase {
    const char* what;
    wxString text;
    std::size_t size;
    TextEnd end;
    std::string expected;  // bytes before the zero padding
    bool complete;
};

TEST_P(UnderLocale, Latin1IsOneBytePerCharacter)
{
    const std::string thirtyTwo(32, 'x');
    // "\xC4\x80" and "cd" are separate literals because c and d are hex digits and would be read
    // as part of the escape. In the terminated rows 32 bytes leave room for 31 characters: 32 of
    // them write 31 and report false, while 31 succeed.
    const BufferCase cases[] = {
        {"eight-character PIN", "12345678", 32, TextEnd::Counted, "12345678", true},
        {"e acute", wxString::FromUTF8("\xC3\xA9"), 32, TextEnd::Counted, "\xE9", true},
        {"highest Latin-1 character", wxString::FromUTF8("a\xC3\xBF"), 32, TextEnd::Counted,
         "a\xFF", true},
        {"stops at U+0100", wxString::FromUTF8("ab\xC4\x80" "cd"), 32, TextEnd::Counted, "ab",
         false},
        {"stops at the euro sign", wxString::FromUTF8("p\xC3\xA4ss\xE2\x82\xACword"), 100,
         TextEnd::Counted, "p\xE4ss", false},
        {"empty text", "", 32, TextEnd::Counted, "", true},
        {"fills the buffer exactly", thirtyTwo, 32, TextEnd::Counted, thirtyTwo, true},
        {"one character too many", thirtyTwo + "y", 32, TextEnd::Counted, thirtyTwo, false},
        {"terminated text keeps a zero", thirtyTwo, 32, TextEnd::Terminated,
         std::string(31, 'x'), false},
        {"terminated text that fits", std::string(31, 'x'), 32, TextEnd::Terminated,
         std::string(31, 'x'), true},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedBuffer buffer(c.size);
        // Only c.size is passed on, so the converter does not know about the guard bytes behind
        // it.
        EXPECT_EQ(TextToLatin1Buffer(c.text, buffer.bytes.data(), c.size, c.end), c.complete);
        EXPECT_EQ(buffer.Content(), Padded(c.expected, c.size));
        EXPECT_TRUE(buffer.GuardIntact());
    }
}

// "Cartão do João" is 14 characters and 16 bytes in UTF-8.
const char* const kCartao = "Cart\xC3\xA3o do Jo\xC3\xA3o";

TEST_P(UnderLocale, LabelsAreUtf8MeasuredInBytesAndNeverCutInsideACharacter)
{
    // 16 accented letters fill 32 bytes exactly; the limit is in bytes.
    const std::string sixteen = [] {
        std::string bytes;
        for (int i = 0; i < 16; ++i)
            bytes += "\xC3\xA3";
        return bytes;
    }();
    const wxString sixteenText = wxString::FromUTF8(sixteen);
    // In the half-fit row "a" and 15 letters take 31 bytes, and the next letter would need 33. In
    // the terminated row room is 31: 15 letters take 30 bytes and the sixteenth would need 32.
    // Both therefore stop at a whole letter and report false.
    const BufferCase cases[] = {
        {"accented label", wxString::FromUTF8(kCartao), 32, TextEnd::Counted, kCartao, true},
        {"32 bytes of accents fill the buffer", sixteenText, 32, TextEnd::Counted, sixteen, true},
        {"one byte more is refused", sixteenText + "a", 32, TextEnd::Counted, sixteen, false},
        {"a character that fits only in half stays out", "a" + sixteenText, 32,
         TextEnd::Counted, "a" + sixteen.substr(0, 30), false},
        {"terminated: the last accent has no room", sixteenText, 32, TextEnd::Terminated,
         sixteen.substr(0, 30), false},
        {"beyond Latin-1", wxString::FromUTF8("\xE2\x82\xAC \xF0\x9F\x94\x91"), 32,
         TextEnd::Counted, "\xE2\x82\xAC \xF0\x9F\x94\x91", true},
        {"a lone surrogate has no UTF-8 form", wxString("ab") + wxUniChar(0xD800) + "c", 32,
         TextEnd::Counted, "ab", false},
        {"empty", "", 32, TextEnd::Terminated, "", true},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedBuffer buffer(c.size);
        EXPECT_EQ(TextToUtf8Buffer(c.text, buffer.bytes.data(), c.size, c.end), c.complete);
        EXPECT_EQ(buffer.Content(), Padded(c.expected, c.size));
        EXPECT_TRUE(buffer.GuardIntact());
    }
}

TEST(Utf8Text, LengthAndPrefixCountBytes)
{
    const wxString cartao = wxString::FromUTF8(kCartao);
    EXPECT_EQ(Utf8Length(cartao), 16u);
    EXPECT_EQ(Utf8Length(wxString::FromUTF8("\xE2\x82\xAC")), 3u);
    // The text reaches 13 bytes just before its second "ã", 15 after it and 16 with the final "o".
    // Limits 13 and 14 therefore give the same prefix.
    const struct {
        std::size_t limit;
        const char* expected;
    } prefixes[] = {
        {16, kCartao},
        {15, "Cart\xC3\xA3o do Jo\xC3\xA3"},
        {14, "Cart\xC3\xA3o do Jo"},  // the second "ã" would need bytes 14 and 15
        {13, "Cart\xC3\xA3o do Jo"},
        {5, "Cart"},                   // not the first half of "ã"
        {6, "Cart\xC3\xA3"},
        {0, ""},
    };
    for (const auto& p : prefixes)
        EXPECT_EQ(Utf8Prefix(cartao, p.limit), wxString::FromUTF8(p.expected)) << p.limit;
}

TEST(Utf8Text, LabelsReadAsUtf8ElseOneCharacterPerByte)
{
    // Where the bytes are not valid UTF-8, the expected text has one character per byte, itself
    // spelled in UTF-8: the lone 0xC3 becomes U+00C3, written "\xC3\x83". One bad sequence
    // switches the whole label to this reading, not just the bytes at fault.
    const struct {
        const char* what;
        std::string bytes;
        wxString expected;
    } cases[] = {
        {"UTF-8", kCartao, wxString::FromUTF8(kCartao)},
        {"written elsewhere in Latin-1", "Cart\xE3o do Jo\xE3o", wxString::FromUTF8(kCartao)},
        {"ASCII", "Office key", "Office key"},
        {"a UTF-8 character cut in half", "Cart\xC3", wxString::FromUTF8("Cart\xC3\x83")},
        {"overlong form", "\xC0\xAF", wxString::FromUTF8("\xC3\x80\xC2\xAF")},
        {"encoded surrogate", "\xED\xA0\x80", wxString::FromUTF8("\xC3\xAD\xC2\xA0\xC2\x80")},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80",
         wxString::FromUTF8("\xC3\xB4\xC2\x90\xC2\x80\xC2\x80")},
        {"four-byte character", "\xF0\x9F\x94\x91", wxString::FromUTF8("\xF0\x9F\x94\x91")},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The length comes from the string, so the reader is not relying on a terminator.
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(LabelFromBytes(bytes, c.bytes.size()), c.expected);
    }
}

struct PathCase {
    const char* what;
    wxString path;
    std::size_t size;
    std::string expected;  // bytes before the zero padding; empty when refused
    bool accepted;
};

// Unlike the text writers, a refused path leaves no partial bytes, so each refused row expects a
// buffer of zeros only.
TEST_P(UnderLocale, PathsTravelAsUtf8AndMustFitWithTheirTerminator)
{
    // 999 bytes and the terminator fill the 1000-byte buffer exactly; one more "p" has to be
    // refused.
    const std::string longest(999, 'p');
    // In the last row the explicit count of 12 keeps the zero and the "b.pfx" behind it in the
    // path; without it the text would end at "/tmp/a".
    const PathCase cases[] = {
        {"plain path", "/tmp/cert.pfx", 1000, "/tmp/cert.pfx", true},
        {"Latin-1 and beyond", wxString::FromUTF8("/tmp/caf\xC3\xA9/\xE2\x82\xAC.pfx"), 1000,
         "/tmp/caf\xC3\xA9/\xE2\x82\xAC.pfx", true},
        {"longest path that fits", longest, 1000, longest, true},
        {"no room for the terminator", longest + "p", 1000, "", false},
        // "/é" is three bytes: a character count would wrongly let it in.
        {"multi-byte path measured in bytes", wxString::FromUTF8("/\xC3\xA9"), 3, "", false},
        {"embedded U+0000", wxString("/tmp/a\0b.pfx", 12), 1000, "", false},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedBuffer buffer(c.size);
        EXPECT_EQ(PathToFileNameBuffer(c.path, buffer.bytes.data(), c.size), c.accepted);
        EXPECT_EQ(buffer.Content(), Padded(c.expected, c.size));
        EXPECT_TRUE(buffer.GuardIntact());
    }
}

// Runs every UnderLocale test once per locale; the plain TEST cases above are not repeated.
INSTANTIATE_TEST_SUITE_P(Locales, UnderLocale, ::testing::Values("C", "C.UTF-8"),
                         [](const auto& info) {
                             // Test names may not contain the dot and dash of "C.UTF-8", hence the
                             // replacement name. The second character is compared because both
                             // locale names begin with "C".
                             return std::string(info.param[0] == 'C' && info.param[1] == '\0'
                                                    ? "C"
                                                    : "Utf8");
                         });

}  // namespace
