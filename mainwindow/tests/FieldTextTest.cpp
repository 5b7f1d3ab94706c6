/*
 * Checks how raw token and slot values become display text. Padded fields, labels, figures and
 * flags are compared with expected strings, and versions also with a second computation over their
 * whole range. Padded and Repeated build fields of an exact byte length, because the field
 * functions work on fixed-width memory and not on C strings. The tests share no state, so their
 * order is free.
 */
#include "FieldText.h"
#include "FigureText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// width counts bytes, so "Jos\xC3\xA9" is five long and gets 27 blanks in a 32-byte field. text
// may not be longer than width: the subtraction is unsigned and would wrap.
std::string Padded(const std::string& text, size_t width)
{
    return text + std::string(width - text.size(), ' ');
}

std::string Repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(FixedFieldText, Cases)
{
    struct Case {
        std::string bytes;
        wxString expected;
    };
    const Case cases[] = {
        {Padded("Vexo5-64", 16), "Vexo5-64"},
        {Padded("Acme", 5) + std::string(27, ' '), "Acme"},
        {std::string(32, ' '), ""},
        {Padded("Reader \xC3\xA1", 64), wxString::FromUTF8("Reader \xC3\xA1")},
        {std::string("abc\0", 4) + "    ", "abc"},     // one trailing NUL is dropped
        {"ab\t  ", "ab"},                                // trailing white space trimmed
        {Padded("  lead", 10), "  lead"},                // leading blanks stay
        {Padded("bad\xC3", 8), ""},                      // not UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(FixedFieldText(c.bytes.data(), c.bytes.size()), c.expected) << c.bytes;
}

TEST(LabelFieldText, Cases)
{
    struct Case {
        std::string bytes;  // exactly 32 bytes
        wxString expected;
    };
    const Case cases[] = {
        {std::string(32, ' '), ""},
        {Padded("My Token", 32), "My Token"},
        {Padded("Jos\xC3\xA9", 32), wxString::FromUTF8("Jos\xC3\xA9")},
        {Padded("Jos\xE9", 32), wxString::FromUTF8("Jos\xC3\xA9")},  // written in Latin-1
        // Sixteen accents fill the field: no NUL, no padding.
        {Repeated("\xC3\xA3", 16), wxString(16, wxUniChar(0xE3))},
        {std::string("abc\0def", 7) + std::string(25, ' '), "abc"},
        {std::string(32, 'x'), wxString(32, 'x')},  // no NUL: stops after 32
    };
    for (const Case& c : cases) {
        char buffer[40];
        std::memset(buffer, 'Z', sizeof buffer);  // bytes past the field must not count
        std::memcpy(buffer, c.bytes.data(), 32);
        // No length is passed, so the 32-byte limit has to come from the function itself: for the
        // row of 32 x's, reading on would add Z's to the result.
        EXPECT_EQ(LabelFieldText(buffer), c.expected) << c.bytes;
    }
}

TEST(TokenFigureText, WholeNumbersAndUnavailable)
{
    const struct {
        CK_ULONG value;
        const char* shown;
    } cases[] = {
        {0, "0"},  // also CK_EFFECTIVELY_INFINITE
        {32768, "32768"},
        {0x80000000UL, "2147483648"},
        {0xFFFFFFFFUL, "4294967295"},  // a size, not "unavailable", with 64-bit CK_ULONG
        {5000000000UL, "5000000000"},
        {CK_UNAVAILABLE_INFORMATION, "-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TokenFigureText(c.value), c.shown) << c.value;
}

// The text the version rule describes: major + minor/100 computed in single
// precision, printed with %g, then padded to two decimals.
std::string VersionByTheRule(unsigned major, unsigned minor)
{
    const float value = static_cast<float>(major) + static_cast<float>(minor) / 100.0f;
    std::string text = wxString::Format("%g", value).ToStdString();
    // %g drops trailing zeros: 3.00 arrives as "3" and gets ".00", 2.10 arrives as "2.1" and gets
    // "0". The largest value, 255 + 2.55 = 257.55, fits within %g's six digits.
    const size_t dot = text.rfind('.');
    if (dot == std::string::npos)
        text += ".00";
    else if (text.size() - dot - 1 == 1)
        text += "0";
    return text;
}

TEST(VersionText, Examples)
{
    EXPECT_EQ(VersionText({1, 5}), "1.05");
    EXPECT_EQ(VersionText({2, 10}), "2.10");
    EXPECT_EQ(VersionText({3, 0}), "3.00");
    // A minor above 99 carries into the major: 1 + 123/100 = 2.23.
    EXPECT_EQ(VersionText({1, 123}), "2.23");
}

TEST(VersionText, AgreesWithTheRuleForEveryVersion)
{
    // The counters are wider than CK_BYTE, which would wrap from 255 to 0 and never end the loop.
    for (unsigned major = 0; major < 256; ++major)
        for (unsigned minor = 0; minor < 256; ++minor)
            ASSERT_EQ(VersionText({static_cast<CK_BYTE>(major), static_cast<CK_BYTE>(minor)}),
                      VersionByTheRule(major, minor))
                << major << "." << minor;
}

TEST(FlagsText, TokenAndSlotFlags)
{
    // 0x40D is 0x400 + 0x8 + 0x4 + 0x1; the names come out from the lowest bit to the highest.
    EXPECT_EQ(FlagsText(0x40D),
              "CKF_RNG, CKF_LOGIN_REQUIRED, CKF_USER_PIN_INITIALIZED, CKF_TOKEN_INITIALIZED");
    EXPECT_EQ(FlagsText(0x10), "");
    EXPECT_EQ(FlagsText(0), "");
    EXPECT_EQ(FlagsText(0x800000 | 0x1000000), "CKF_SO_PIN_TO_BE_CHANGED");
    // Slots and tokens give the same bits different names: 0x1 is CKF_RNG above and
    // CKF_TOKEN_PRESENT here.
    EXPECT_EQ(SlotFlagsText(0x7), "CKF_TOKEN_PRESENT, CKF_REMOVABLE_DEVICE, CKF_HW_SLOT");
    EXPECT_EQ(SlotFlagsText(0x2), "CKF_REMOVABLE_DEVICE");
    EXPECT_EQ(SlotFlagsText(0), "");
}

}  // namespace
