// The names that trace lines give to return values.
#include "ReturnValueNames.h"
#include "TovrikCryptoki.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// A return value, whether the vendor's meanings apply to it, and the name expected in that case.
struct NameCase {
    CK_RV rv;
    bool vendorCodes;
    const char* name;
};

// The vendor flag changes the name of only a few values here: 1 to 0xE become retry counts and
// 0xFFFFFFFF gains a name, while 0 and 0xA0 keep their standard ones.
TEST(ReturnValueNames, StandardVendorAndUnknownValues)
{
    // The rows sit on the edges: 0xE is the last retry count and 0xF has no name, 0x4 is a gap
    // between standard codes, and 0xB1 and 0x80000000 stay unknown with either flag.
    const NameCase cases[] = {
        {0x0, false, "CKR_OK"},
        {0x0, true, "CKR_OK"},
        {0x3, false, "CKR_SLOT_ID_INVALID"},
        {0x3, true, "TVL_CKR_PIN_RETRIES_03"},
        {0x1, true, "TVL_CKR_PIN_RETRIES_01"},
        {0xE, true, "TVL_CKR_PIN_RETRIES_14"},
        {0xE, false, "UNKNOWN ERROR 0x0000000E"},
        {0xF, true, "UNKNOWN ERROR 0x0000000F"},
        {0x4, false, "UNKNOWN ERROR 0x00000004"},
        {0x5, false, "CKR_GENERAL_ERROR"},
        {0xA0, true, "CKR_PIN_INCORRECT"},
        {0xA4, false, "CKR_PIN_LOCKED"},
        {0xB1, false, "UNKNOWN ERROR 0x000000B1"},
        {0xB1, true, "UNKNOWN ERROR 0x000000B1"},
        {0xF0, false, "CKR_UNWRAPPING_KEY_HANDLE_INVALID"},
        {0x1A1, false, "CKR_MUTEX_NOT_LOCKED"},
        {0x200, false, "CKR_FUNCTION_REJECTED"},
        {0x80000000, false, "UNKNOWN ERROR 0x80000000"},
        {0x80000000, true, "UNKNOWN ERROR 0x80000000"},
        {0xFFFFFFFF, true, "TVL_CKR_CLEAR_CARD_DISABLED"},
        {0xFFFFFFFF, false, "UNKNOWN ERROR 0xFFFFFFFF"},
    };
    // Looking up names needs no loaded library. The braces matter: with parentheses after wxString
    // the line would declare a function.
    TovrikCryptoki cryptoki(wxString{});
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cryptoki.GetReturnValueName(c.rv, c.vendorCodes), c.name);
    }
}

// Scans the number range instead of the table, so it finds extra names as well as missing ones.
TEST(ReturnValueNames, ExactlyTheEightyFourStandardValuesHaveNames)
{
    std::set<std::string> names;
    int named = 0;
    for (CK_RV rv = 0; rv <= 0x1000; ++rv) {
        const std::string name = ReturnValueName(rv, false).ToStdString();
        // rfind with position 0 tests only the start of the string, so this skips the values
        // without a name.
        if (name.rfind("UNKNOWN ERROR 0x", 0) == 0)
            continue;
        ++named;
        EXPECT_EQ(name.rfind("CKR_", 0), 0u) << name;
        names.insert(name);
    }
    EXPECT_EQ(named, 84);
    // The set drops duplicates, so an equal size means that no two values share a name.
    EXPECT_EQ(names.size(), 84u);
    // The table's own count must agree with the scan; an entry above 0x1000 or a repeated code
    // would make it larger than 84.
    EXPECT_EQ(StandardReturnValueCount(), 84u);
}

}  // namespace
