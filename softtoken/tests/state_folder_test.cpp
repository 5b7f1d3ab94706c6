// The state folder: cards pulled by another process, state that outlives the
// process, and a write cut short between writing and renaming.
#include "TokenFixture.h"

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace softtoken::testing {
namespace {

constexpr const char* kReader = "Vexo Virtual Reader 0";

using StateFolderTest = TokenTest;

TEST_F(StateFolderTest, FirstUseCreatesPrivateDefaultState) {
    struct stat info {};
    ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder_ + "/state").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(slots(false).size(), 2u);
    EXPECT_EQ(slots(true).size(), 1u);
    CK_SLOT_INFO slot{};
    ASSERT_EQ(p11().C_GetSlotInfo(firstTokenSlot(), &slot), CKR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(slot.slotDescription), std::strlen(kReader)), kReader);
    EXPECT_TRUE(slot.flags & CKF_TOKEN_PRESENT);
    CK_SLOT_ID one = 0;
    CK_ULONG count = 1;
    EXPECT_EQ(p11().C_GetSlotList(CK_FALSE, &one, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
}

TEST_F(StateFolderTest, CardPulledByAnotherProcess) {
    const CK_SESSION_HANDLE session = readyUserSession();
    const CK_SLOT_ID slot = firstTokenSlot();
    char serial[TVL_SERIAL_BUFFER_SIZE] = {};
    ASSERT_EQ(tvl().C_TVL_GetSerialNumber(slot, reinterpret_cast<CK_BYTE*>(serial)), CKR_OK);

    ASSERT_EQ(vexotoken({"remove", kReader}).exitCode, 0);
    EXPECT_EQ(slots(true).size(), 0u);
    EXPECT_EQ(slots(false).size(), 2u);
    EXPECT_EQ(tvl().C_TVL_GetSerialNumber(slot, reinterpret_cast<CK_BYTE*>(serial)), CKR_DEVICE_ERROR);
    EXPECT_EQ(p11().C_Logout(session), CKR_DEVICE_ERROR);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(p11().C_GetTokenInfo(slot, &info), CKR_TOKEN_NOT_PRESENT);

    // The same card comes back with its contents; old sessions stay dead.
    ASSERT_EQ(vexotoken({"insert", kReader, "--serial", serial}).exitCode, 0);
    EXPECT_EQ(slots(true).size(), 1u);
    ASSERT_EQ(p11().C_GetTokenInfo(slot, &info), CKR_OK);
    EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
    CK_SESSION_INFO sessionInfo{};
    EXPECT_EQ(p11().C_GetSessionInfo(session, &sessionInfo), CKR_DEVICE_REMOVED);
    EXPECT_EQ(p11().C_CloseSession(session), CKR_OK);

    ASSERT_EQ(vexotoken({"add-reader", "Second Desk Reader"}).exitCode, 0);
    EXPECT_EQ(slots(false).size(), 3u);
    ASSERT_EQ(vexotoken({"remove-reader", "Second Desk Reader"}).exitCode, 0);
    EXPECT_EQ(slots(false).size(), 2u);
}

TEST_F(StateFolderTest, StateOutlivesTheProcess) {
    const CK_SESSION_HANDLE session = readyUserSession();
    const CK_SLOT_ID slot = firstTokenSlot();
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    char label[] = "kept";
    CK_ATTRIBUTE object[] = {{CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 1}, {CKA_LABEL, label, 4}};
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_EQ(p11().C_CreateObject(session, object, 3, &handle), CKR_OK);
    CK_BYTE newLabel[] = "Persistent";
    ASSERT_EQ(tvl().C_TVL_SetTokenLabel(session, newLabel, 10), CKR_OK);
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    ASSERT_EQ(loginUser(session, "0000"), 2u);

    // Another process reads what this one wrote...
    const std::string status = vexotoken({"status"}).output;
    EXPECT_NE(status.find("label: \"Persistent\""), std::string::npos) << status;
    EXPECT_NE(status.find("user PIN: set, tries left 2 of 3"), std::string::npos) << status;
    // ...and so does this one after starting over.
    ASSERT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(p11().C_GetTokenInfo(slot, &info), CKR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 10), "Persistent");
    const CK_SESSION_HANDLE next = openSession(slot);
    EXPECT_EQ(loginUser(next, "0000"), 1u) << "the counter went on from 2";
    EXPECT_EQ(loginUser(next, "1234"), CKR_OK);
    CK_ATTRIBUTE wanted{CKA_LABEL, label, 4};
    ASSERT_EQ(p11().C_FindObjectsInit(next, &wanted, 1), CKR_OK);
    CK_ULONG found = 0;
    ASSERT_EQ(p11().C_FindObjects(next, nullptr, 0, &found), CKR_OK);
    EXPECT_EQ(found, 1u);
}

TEST_F(StateFolderTest, WriteCutBeforeRenameLeavesPreviousState) {
    const ProgramResult crashed =
        vexotoken({"add-reader", "Never Added"}, {"VEXOTOKEN_CRASH_BEFORE_RENAME=1"});
    EXPECT_EQ(crashed.exitCode, 86) << "the tool died between write and rename";
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/state.tmp"));
    EXPECT_EQ(slots(false).size(), 2u);
    const ProgramResult status = vexotoken({"status"});
    ASSERT_EQ(status.exitCode, 0) << status.output;
    EXPECT_EQ(status.output.find("Never Added"), std::string::npos);
    ASSERT_EQ(vexotoken({"add-reader", "Added Later"}).exitCode, 0);
    EXPECT_EQ(slots(false).size(), 3u);
}

TEST_F(StateFolderTest, ToolRefusesBadArguments) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
    };
    const Case cases[] = {
        {{"insert", kReader}, 1},                    // a card is in already
        {{"remove", "No Such Reader"}, 1},
        {{"set-retries", kReader, "admin", "2"}, 1}, // neither user nor so
        {{"fail", "C_Login"}, 2},
        {{"fail", "C_Login", "zero"}, 2},
        {{"bogus"}, 2},
    };
    for (const Case& c : cases) {
        const ProgramResult result = vexotoken(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[0] << ": " << result.output;
    }
    const std::string help = vexotoken({"--help"}).output;
    for (const char* command : {"status", "add-reader", "remove-reader", "insert", "remove", "set-retries",
                                "lock-pin", "fail", "journal"})
        EXPECT_NE(help.find(std::string("\n  ") + command), std::string::npos) << command;
}

} // namespace
} // namespace softtoken::testing
