// The strength word next to a default PIN: the score band of the PIN, rated
// against a fixed minimum length of 8, translated.
#include "TovrikSettings.h"

#include "CatalogFixture.h"
#include "SettingsTestSupport.h"

#include <algorithm>

namespace tovrik::test {
namespace {

// Checks the strength words through real stores, not through a scoring function on its own.
// StrengthOf opens a new store in the fixture's folder for each PIN, so no store object carries
// over between ratings. The first two tests compare the English words; the last one repeats the
// two extreme bands with the Portuguese catalog.
class PinStrengthText : public SettingsFolderTest {
protected:
    wxString StrengthOf(const wxString& pin)
    {
        TovrikSettings store(wxString::FromUTF8(folder.string()), FakeExecutable);
        // No band has this text, so a call that leaves the output alone fails the comparison.
        wxString strength = "untouched";
        store.GetPINStrengthText(pin, strength);
        return strength;
    }
};

TEST_F(PinStrengthText, BandsOfWorkedExamples)
{
    struct Case {
        const char* pinUtf8;
        const char* strength;
    };
    const Case cases[] = {
        {"", "VERY WEAK"},
        {"A", "VERY WEAK"},          // 3
        {"aaaaaaaa", "VERY WEAK"},   // far below 0, clamped
        {"Ab1!bA2?", "VERY STRONG"}, // 90
        // 84 if seven characters were long enough; 76 against the fixed 8.
        {"aB1!c2?", "STRONG"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrengthOf(wxString::FromUTF8(c.pinUtf8)), c.strength) << c.pinUtf8;
}

// No exact band is expected here: each PIN must land in one of the five, and land there again with
// a second store.
TEST_F(PinStrengthText, CharactersBeyondLatin1AreRatedWithoutHarm)
{
    const char* const pins[] = {"é", "€€€€", "\xF0\x9F\x98\x80", "ÿÿÿ", "Ab€1!€2?"};
    const wxString bands[] = {"VERY WEAK", "WEAK", "GOOD", "STRONG", "VERY STRONG"};
    for (const char* pin : pins) {
        const wxString first = StrengthOf(wxString::FromUTF8(pin));
        EXPECT_NE(std::find(std::begin(bands), std::end(bands), first), std::end(bands)) << pin;
        EXPECT_EQ(StrengthOf(wxString::FromUTF8(pin)), first) << pin;
    }
}

class PortuguesePinStrengthText : public PortugueseCatalogFixture {};

// This fixture is not a SettingsFolderTest, so the test creates and removes its own folder.
TEST_F(PortuguesePinStrengthText, WordsComeFromTheCatalog)
{
    char pattern[] = "/tmp/tovrik-strength-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    {
        // The inner block destroys the store before its folder is removed.
        TovrikSettings store(wxString(pattern) + "/tovrik", FakeExecutable);
        wxString strength;
        store.GetPINStrengthText("", strength);
        EXPECT_EQ(strength.utf8_string(), "MUITO FRACO");
        store.GetPINStrengthText("Ab1!bA2?", strength);
        EXPECT_EQ(strength.utf8_string(), "MUITO FORTE");
    }
    std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace tovrik::test
