/*
 * Turns raw slot and token record fields into display text. Text fields are decoded and stripped
 * of their padding, versions are computed in hundredths, and both flag functions share one
 * template that walks a table of bits and names. Nothing is kept between calls.
 */
#include "FieldText.h"

#include <cstring>
#include <utility>

#include "TextConversion.h"

namespace {

using FlagName = std::pair<CK_FLAGS, const char*>;

// The row order is the order of the names in the text. A set bit without a row, such as 0x10, is
// left out silently.
const FlagName kTokenFlagNames[] = {
    {0x1, "CKF_RNG"},
    {0x2, "CKF_WRITE_PROTECTED"},
    {0x4, "CKF_LOGIN_REQUIRED"},
    {0x8, "CKF_USER_PIN_INITIALIZED"},
    {0x20, "CKF_RESTORE_KEY_NOT_NEEDED"},
    {0x40, "CKF_CLOCK_ON_TOKEN"},
    {0x100, "CKF_PROTECTED_AUTHENTICATION_PATH"},
    {0x200, "CKF_DUAL_CRYPTO_OPERATIONS"},
    {0x400, "CKF_TOKEN_INITIALIZED"},
    {0x800, "CKF_SECONDARY_AUTHENTICATION"},
    {0x10000, "CKF_USER_PIN_COUNT_LOW"},
    {0x20000, "CKF_USER_PIN_FINAL_TRY"},
    {0x40000, "CKF_USER_PIN_LOCKED"},
    {0x80000, "CKF_USER_PIN_TO_BE_CHANGED"},
    {0x100000, "CKF_SO_PIN_COUNT_LOW"},
    {0x200000, "CKF_SO_PIN_FINAL_TRY"},
    {0x400000, "CKF_SO_PIN_LOCKED"},
    {0x800000, "CKF_SO_PIN_TO_BE_CHANGED"},
};

const FlagName kSlotFlagNames[] = {
    {0x1, "CKF_TOKEN_PRESENT"},
    {0x2, "CKF_REMOVABLE_DEVICE"},
    {0x4, "CKF_HW_SLOT"},
};

template <size_t N>
wxString JoinFlagNames(CK_FLAGS flags, const FlagName (&names)[N])
{
    // Stays empty when no listed bit is set, so the separator goes only between two names.
    wxString text;
    for (const auto& [bit, name] : names) {
        if ((flags & bit) == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

wxString FixedFieldText(const char* bytes, size_t length)
{
    wxString text = wxString::FromUTF8(bytes, length);
    // FromUTF8 gives an empty text for undecodable input, which is what we want.
    while (!text.empty() && text.Last() == ' ')
        text.RemoveLast();
    // Handles a field that ends in a NUL after its blanks: for "AB  " plus NUL the loop above
    // stops at once, this removes the NUL, and Trim then takes the blanks, leaving "AB".
    if (!text.empty() && text.Last() == wxUniChar(0))
        text.RemoveLast();
    text.Trim(true);
    return text;
}

wxString LabelFieldText(const char* label)
{
    // The bound matters because a label may fill all its bytes without a terminator.
    const size_t length = strnlen(label, sizeof(CK_TOKEN_INFO{}.label));
    wxString text = LabelFromBytes(reinterpret_cast<const unsigned char*>(label), length);
    text.Trim(true);
    return text;
}

wxString VersionText(const CK_VERSION& version)
{
    // Integer arithmetic: major + minor/100 with two decimals, carrying
    // minor values of 100 and more into the whole part.
    const unsigned hundredths = version.major * 100u + version.minor;
    // Version 2.5 becomes 205 and prints "2.05"; 1.150 becomes 250 and prints "2.50".
    return wxString::Format("%u.%02u", hundredths / 100, hundredths % 100);
}

wxString FlagsText(CK_FLAGS flags)
{
    return JoinFlagNames(flags, kTokenFlagNames);
}

wxString SlotFlagsText(CK_FLAGS flags)
{
    return JoinFlagNames(flags, kSlotFlagNames);
}
