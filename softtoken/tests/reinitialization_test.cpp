// A token initialized anew by another process ends this process's login and
// the sessions that held it, and nothing made under the old login reaches the
// new token, even when the other process steps in during a call.
#include "FolderTraps.h"
#include "TokenFixture.h"

#include <cstring>

namespace softtoken::testing {
namespace {

class ReinitializationTest : public TokenTest {
protected:
    // Another program on the desk initializes the token anew with its SO PIN.
    void initializeElsewhere() {
        const ProgramResult result = runProgram({"pkcs11-tool", "--module", programFolder() + "/vexopkcs11.so",
                                                 "--init-token", "--so-pin", "12345678", "--label", "Fresh"},
                                                {"VEXOTOKEN_DIR=" + folder_});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    std::string status() { return vexotoken({"status"}).output; }
    static bool hasNoObjects(const std::string& status) { return status.find(" total 0\n") != std::string::npos; }

    CK_RV createDataObject(CK_SESSION_HANDLE session) {
        CK_OBJECT_CLASS data = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE object[] = {{CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}};
        CK_OBJECT_HANDLE handle = 0;
        return p11().C_CreateObject(session, object, 3, &handle);
    }
    CK_RV generatePair(CK_SESSION_HANDLE session) {
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_ULONG bits = 1024;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1}};
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        return p11().C_GenerateKeyPair(session, &mechanism, publicTemplate, 2, privateTemplate, 1, &publicKey,
                                       &privateKey);
    }
    CK_RV rename(CK_SESSION_HANDLE session) {
        CK_BYTE label[] = "Old Login";
        return tvl().C_TVL_SetTokenLabel(session, label, 9);
    }
};

TEST_F(ReinitializationTest, AnotherProcessEndsThisProcessLogin) {
    const CK_SESSION_HANDLE session = readyUserSession();
    const CK_SLOT_ID slot = firstTokenSlot();
    const CK_SESSION_HANDLE second = openSession(slot);
    initializeElsewhere();

    // The sessions that held the login are gone, whatever they are asked...
    CK_SESSION_INFO info{};
    struct Call {
        const char* name;
        std::function<CK_RV()> call;
    };
    const Call calls[] = {
        {"C_CreateObject", [&] { return createDataObject(session); }},
        {"C_GenerateKeyPair", [&] { return generatePair(second); }},
        {"C_TVL_SetTokenLabel", [&] { return rename(session); }},
        {"C_GetSessionInfo", [&] { return p11().C_GetSessionInfo(second, &info); }},
        {"C_Logout", [&] { return p11().C_Logout(session); }},
    };
    for (const Call& c : calls) EXPECT_EQ(c.call(), CKR_SESSION_HANDLE_INVALID) << c.name;

    // ...and a new session starts without it.
    const CK_SESSION_HANDLE fresh = openSession(slot);
    ASSERT_EQ(p11().C_GetSessionInfo(fresh, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(createDataObject(fresh), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(rename(fresh), CKR_USER_NOT_LOGGED_IN);
    const std::string now = status();
    EXPECT_NE(now.find("label: \"Fresh\""), std::string::npos) << now;
    EXPECT_TRUE(hasNoObjects(now)) << now;
}

// The other process initializes the token while this one is inside a call,
// after its checks and its work, just before it takes the folder's lock to
// store what it made.
TEST_F(ReinitializationTest, AnotherProcessDuringACallKeepsItsWorkOffTheNewToken) {
    struct Call {
        const char* name;
        std::function<CK_RV(CK_SESSION_HANDLE)> call;
    };
    const Call calls[] = {
        {"C_CreateObject", [this](CK_SESSION_HANDLE s) { return createDataObject(s); }},
        {"C_GenerateKeyPair", [this](CK_SESSION_HANDLE s) { return generatePair(s); }},
        {"C_TVL_SetTokenLabel", [this](CK_SESSION_HANDLE s) { return rename(s); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(p11().C_CloseAllSessions(firstTokenSlot()), CKR_OK);
        const CK_SESSION_HANDLE session = readyUserSession();
        beforeNextExclusiveLock([this] { initializeElsewhere(); });
        EXPECT_EQ(c.call(session), CKR_SESSION_HANDLE_INVALID);
        const std::string now = status();
        EXPECT_NE(now.find("label: \"Fresh\""), std::string::npos) << now;
        EXPECT_TRUE(hasNoObjects(now)) << now;
    }
}

} // namespace
} // namespace softtoken::testing
