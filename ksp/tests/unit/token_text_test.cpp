// Key names as token labels: UTF-8 going out, cut whole characters only
// at 63 bytes, and labels read back as UTF-8 or, when they are not, one
// byte per character.
#include <gtest/gtest.h>

#include "TokenText.h"

using ksp::LabelOf;
using ksp::TextOfLabel;

namespace {

std::string Bytes(const ksp::TokenLabel &label) { return std::string(label.text.data(), label.length); }

std::u16string Read(const std::string &bytes) {
    return TextOfLabel(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

} // namespace

TEST(TokenText, NamesGoToTheTokenAsUtf8OfAtMost63Bytes) {
    EXPECT_EQ(Bytes(LabelOf(u"Shared")), "Shared");
    EXPECT_EQ(Bytes(LabelOf(u"Schl\u00FCssel \u20AC")), "Schl\xC3\xBCssel \xE2\x82\xAC");
    EXPECT_EQ(LabelOf(nullptr).length, 0u);
    EXPECT_EQ(LabelOf(u"").length, 0u);
    EXPECT_EQ(Bytes(LabelOf(std::u16string(70, u'a').c_str())), std::string(63, 'a'));
    // 31 two-byte letters fill 62 bytes; the 32nd does not fit whole.
    EXPECT_EQ(Bytes(LabelOf(std::u16string(40, u'\u00E9').c_str())).size(), 62u);
    // A character outside the basic plane is four bytes, never split.
    const std::u16string astral = std::u16string(61, u'a') + u"\U0001F511";
    EXPECT_EQ(Bytes(LabelOf(astral.c_str())), std::string(61, 'a'));
    EXPECT_EQ(LabelOf(u"\u00E9t\u00E9").text[5], '\0') << "the buffer stays zeroed behind the label";
}

TEST(TokenText, LabelsAreReadAsUtf8AndOtherwiseOneBytePerCharacter) {
    EXPECT_EQ(Read("Shared"), u"Shared");
    EXPECT_EQ(Read("Schl\xC3\xBCssel \xE2\x82\xAC"), u"Schl\u00FCssel \u20AC");
    EXPECT_EQ(Read("\xE9t\xE9"), u"\u00E9t\u00E9") << "written in a one-byte code page";
    EXPECT_EQ(Read("\xC0\x80"), u"\u00C0\u0080") << "an overlong form is not UTF-8";
    EXPECT_EQ(Read(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(TextOfLabel(nullptr, 4), u"");
}
