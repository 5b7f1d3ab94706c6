// Key names as token labels: UTF-8 going out, whole or not at all (a name
// longer than 63 bytes, the empty name and a name that is not text carry no
// label), and labels read back as UTF-8 or, when they are not, one byte per
// character.
#include <gtest/gtest.h>

#include "TokenText.h"

using ksp::LabelOf;
using ksp::TextOfLabel;

namespace {

// The label's bytes; "<none>" when the name carries no label.
std::string Bytes(const std::optional<ksp::TokenLabel> &label) {
    return label ? std::string(label->text.data(), label->length) : "<none>";
}

std::u16string Read(const std::string &bytes) {
    return TextOfLabel(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

} // namespace

TEST(TokenText, NamesGoToTheTokenAsUtf8OfAtMost63BytesWholeOrNotAtAll) {
    EXPECT_EQ(Bytes(LabelOf(u"Shared")), "Shared");
    EXPECT_EQ(Bytes(LabelOf(u"Schl\u00FCssel \u20AC")), "Schl\xC3\xBCssel \xE2\x82\xAC");
    EXPECT_EQ(Bytes(LabelOf(nullptr)), "") << "a key without a name: an empty label";
    EXPECT_EQ(Bytes(LabelOf(u"")), "<none>") << "the empty name is the label of every unlabelled key";
    EXPECT_EQ(Bytes(LabelOf(std::u16string(63, u'a').c_str())), std::string(63, 'a'));
    // One byte more and the name would share its label with every name
    // that begins with the same 63 bytes.
    EXPECT_EQ(Bytes(LabelOf(std::u16string(64, u'a').c_str())), "<none>");
    EXPECT_EQ(Bytes(LabelOf(std::u16string(31, u'\u00E9').c_str())).size(), 62u);
    EXPECT_EQ(Bytes(LabelOf(std::u16string(32, u'\u00E9').c_str())), "<none>") << "32 characters, 64 bytes";
    const std::u16string astral = std::u16string(59, u'a') + u"\U0001F511";
    EXPECT_EQ(Bytes(LabelOf(astral.c_str())).size(), 63u) << "a character outside the basic plane is four bytes";
    EXPECT_EQ(Bytes(LabelOf((u"a" + astral).c_str())), "<none>");
    EXPECT_EQ(LabelOf(u"\u00E9t\u00E9")->text[5], '\0') << "the buffer stays zeroed behind the label";
}

TEST(TokenText, ANameWithALoneSurrogateCarriesNoLabel) {
    // Written as UTF-8 it could only become U+FFFD, the label of another
    // name.
    EXPECT_EQ(Bytes(LabelOf(u"S\uFFFD")), "S\xEF\xBF\xBD");
    for (const char16_t *notText : {u"S\xDC00", u"S\xD800", u"\xDC00\xD800x"})
        EXPECT_EQ(Bytes(LabelOf(notText)), "<none>");
    EXPECT_EQ(Bytes(LabelOf(u"S\U0001F511")), "S\xF0\x9F\x94\x91") << "a pair is one character";
}

TEST(TokenText, LabelsAreReadAsUtf8AndOtherwiseOneBytePerCharacter) {
    EXPECT_EQ(Read("Shared"), u"Shared");
    EXPECT_EQ(Read("Schl\xC3\xBCssel \xE2\x82\xAC"), u"Schl\u00FCssel \u20AC");
    EXPECT_EQ(Read("\xE9t\xE9"), u"\u00E9t\u00E9") << "written in a one-byte code page";
    EXPECT_EQ(Read("\xC0\x80"), u"\u00C0\u0080") << "an overlong form is not UTF-8";
    EXPECT_EQ(Read(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(TextOfLabel(nullptr, 4), u"");
}
