// With the trace log compiled in: the exact lines each kind of call leaves,
// and no PIN or password ever reaches the file.
#include "RecordingModule.h"
#include "TovrikCryptoki.h"
#include "TraceFolderFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Gives each test a wrapper on the recording module and a trace log that starts empty, so that
// tests can compare the complete content of the file.
class WrapperTrace : public TraceFolder {
protected:
    // The order matters. The trace folder comes first, then the function list check, and the log
    // is removed last because that check writes ENTER and EXIT lines of its own.
    void SetUp() override
    {
        TraceFolder::SetUp();
        ASSERT_EQ(cryptoki.CheckFunctionList(), CKR_OK);
        // Starts each test without recorded calls or results set by an earlier one.
        RecordingModule_Reset();
        std::filesystem::remove(LogPath());
    }

    TovrikCryptoki cryptoki{RECORDING_MODULE_PATH};
};

// Builds the exact entry line. The tab, the blank and the line feed at its end are part of the
// format, and the tests compare them too.
std::string Enter(const char* method)
{
    return std::string("TovrikCryptoki::") + method + "() - ENTER\t \n";
}

std::string Exit(const char* method)
{
    return std::string("TovrikCryptoki::") + method + "() - EXIT\t \n";
}

// Position 0 is C_Initialize. The error line stands between the entry and exit lines, and names
// the library function rather than the wrapper method.
TEST_F(WrapperTrace, FailedCallWritesEntryErrorAndExitLines)
{
    RecordingModule_SetResult(0, CKR_GENERAL_ERROR);
    EXPECT_EQ(cryptoki.Initialize(), CKR_GENERAL_ERROR);
    EXPECT_EQ(ReadLog(), Enter("Initialize") + "\tC_Initialize ERROR: \tCKR_GENERAL_ERROR\n" +
                             Exit("Initialize"));
}

TEST_F(WrapperTrace, SuccessfulCallWritesNoErrorLine)
{
    CK_SLOT_INFO info;
    EXPECT_EQ(cryptoki.GetSlotInfo(1, &info), CKR_OK);
    EXPECT_EQ(ReadLog(), Enter("GetSlotInfo") + Exit("GetSlotInfo"));
}

// The same number 3 gets two names. From C_TVL_Login it means three PIN attempts left, while from
// the standard C_GetSlotInfo it is CKR_SLOT_ID_INVALID.
TEST_F(WrapperTrace, VendorNamesOnlyForTheVendorCalls)
{
    RecordingModule_SetResult(74, 3);
    RecordingModule_SetResult(5, 3);
    CK_SLOT_INFO info;
    EXPECT_EQ(cryptoki.LogIn(CKU_USER, 1, "12345678"), 3u);
    EXPECT_EQ(cryptoki.GetSlotInfo(1, &info), 3u);
    EXPECT_EQ(ReadLog(), Enter("LogIn") + "\tUser Type = CKU_USER\t \n" +
                             "\tC_TVL_Login ERROR: \tTVL_CKR_PIN_RETRIES_03\n" + Exit("LogIn") +
                             Enter("GetSlotInfo") +
                             "\tC_GetSlotInfo ERROR: \tCKR_SLOT_ID_INVALID\n" +
                             Exit("GetSlotInfo"));
}

// SetPIN is the contrast case: it handles PINs but calls the standard C_SetPIN, so its result 2 is
// traced as CKR_HOST_MEMORY, whereas 2 from C_TVL_UnblockUserPIN means two attempts left.
TEST_F(WrapperTrace, ErrorLinesOfEveryVendorNamedMethod)
{
    CK_TVL_INIT_TOKEN_PARAMS params{};
    RecordingModule_SetResult(69, 2);
    RecordingModule_SetResult(70, TVL_CKR_CLEAR_CARD_DISABLED);
    RecordingModule_SetResult(11, 2);
    cryptoki.UnblockUserPIN(1, "87654321", "1234");
    cryptoki.InitializeToken(0, 1, params);
    cryptoki.SetPIN(1, "1234", "5678");
    EXPECT_EQ(ReadLog(), Enter("UnblockUserPIN") +
                             "\tC_TVL_UnblockUserPIN ERROR: \tTVL_CKR_PIN_RETRIES_02\n" +
                             Exit("UnblockUserPIN") + Enter("InitializeToken") +
                             "\tNSH1 Flag = \t0\n" +
                             "\tC_TVL_InitToken ERROR: \tTVL_CKR_CLEAR_CARD_DISABLED\n" +
                             Exit("InitializeToken") + Enter("SetPIN") +
                             "\tC_SetPIN ERROR: \tCKR_HOST_MEMORY\n" + Exit("SetPIN"));
}

// The two standard user types are written by name and another value as bare hex digits without 0x.
// These lines appear on success too, right after the entry line.
TEST_F(WrapperTrace, ExtraLinesForUserTypeAndNsh1Flag)
{
    CK_TVL_INIT_TOKEN_PARAMS params{};
    cryptoki.LogIn(CKU_SO, 1, "1234");
    cryptoki.LogIn(0x80000007UL, 1, "1234");
    cryptoki.InitializeToken(1, 2, params);
    EXPECT_EQ(ReadLog(), Enter("LogIn") + "\tUser Type = CKU_SO\t \n" + Exit("LogIn") +
                             Enter("LogIn") + "\tUser Type = \t80000007\n" + Exit("LogIn") +
                             Enter("InitializeToken") + "\tNSH1 Flag = \t1\n" +
                             Exit("InitializeToken"));
}

// Constructing a wrapper for a module that cannot be loaded neither throws nor writes a line; the
// failure shows in the two checks, and the log holds only their lines.
TEST_F(WrapperTrace, LoadFailuresAreTraced)
{
    TovrikCryptoki missing("/nonexistent/vexopkcs11.so");
    EXPECT_FALSE(missing.CheckCryptokiLibrary());
    EXPECT_EQ(missing.CheckFunctionList(), CKR_GENERAL_ERROR);
    EXPECT_EQ(ReadLog(), Enter("CheckCryptokiLibrary") +
                             "\tERROR: PKCS module has not been loaded.\t \n" +
                             Exit("CheckCryptokiLibrary") + Enter("CheckFunctionList") +
                             "\tC_GetFunctionList ERROR: \tCKR_GENERAL_ERROR\n" +
                             Exit("CheckFunctionList"));
}

// The PIN is 33 characters long, one more than the limit. The error line names C_SetPIN although
// the wrapper itself refused the text.
TEST_F(WrapperTrace, RefusedTextIsTracedAsBadArguments)
{
    EXPECT_EQ(cryptoki.SetPIN(1, std::string(33, '9'), "1234"), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(ReadLog(),
              Enter("SetPIN") + "\tC_SetPIN ERROR: \tCKR_ARGUMENTS_BAD\n" + Exit("SetPIN"));
}

TEST_F(WrapperTrace, SecretsNeverReachTheFile)
{
    const std::string secrets[] = {"s3cretPIN", "n3wPIN77", "s0PIN555", "pfxPassw0rd"};
    // Every outcome: success, a wrong PIN, a refused argument.
    for (CK_RV rv : {CKR_OK, CKR_PIN_INCORRECT}) {
        // These are the entry points of the four methods called below: 11 for SetPIN, 69 for
        // UnblockUserPIN, 71 for LoadCertificate and 74 for LogIn.
        for (int position : {11, 69, 71, 74})
            RecordingModule_SetResult(position, rv);
        cryptoki.LogIn(CKU_USER, 1, secrets[0]);
        cryptoki.SetPIN(1, secrets[0], secrets[1]);
        cryptoki.UnblockUserPIN(1, secrets[2], secrets[1]);
        cryptoki.LoadCertificate(1, "/tmp/c.pfx", secrets[3]);
    }
    // 9 + 40 = 49 characters are too long for a PIN, so this takes the refusal path, where the
    // secret must stay out of the log as well.
    cryptoki.LogIn(CKU_USER, 1, secrets[0] + std::string(40, 'x'));

    const std::string log = ReadLog();
    // Proves that tracing took place; with an empty log the searches below would succeed without
    // showing anything.
    ASSERT_NE(log.find("C_TVL_Login ERROR: \tCKR_PIN_INCORRECT"), std::string::npos);
    for (const std::string& secret : secrets)
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
