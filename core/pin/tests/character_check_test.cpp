/*
 * Checks both edges of the accepted range, with bad characters placed alone and after good ones.
 */
#include "CharacterCheck.h"

#include <gtest/gtest.h>

TEST(CharacterCheck, AcceptsOnlySpaceThroughLatin1)
{
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"", true},
        {L" ", true},
        {L"\u00FF", true},
        {L"\u00E9vora", true},
        {L"\u00A0", true},
        {L"\u007F", true},
        {L"\u0080\u009F", true},
        {L"TVL Card OS 5", true},
        {L"\t", false},
        {L"\n", false},
        {L"\u001F", false},
        {L"\u20AC", false},
        {L"\U0001F600", false},
        {L"abc\u001F", false},
        {L"abc\u0100", false},
    };
    for (const auto& [text, valid] : cases) {
        // The NUL-free cases come from the table; the NUL case separately.
        EXPECT_EQ(HasValidCharacters(wxString(text)), valid) << wxString(text).utf8_string();
    }
    // The explicit length keeps the NUL inside the string; from the pointer alone the text would
    // end at "a" and pass.
    EXPECT_FALSE(HasValidCharacters(wxString(L"a\0b", 3)));
}
