// Every road to a PIN check counts the attempt first: the count is in the
// state folder before the PIN is compared, right and wrong PINs change the
// folder alike, a store that cannot be written compares no PIN, and a process
// killed at the count has used its try.
#include "FolderTraps.h"
#include "StateCodec.h"
#include "TokenFixture.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace softtoken::testing {
namespace {

const std::string kUserPin = "1234", kSoPin = "12345678";
// Two digits: a count going down from 10 to 9 must not change the file's size.
constexpr CK_ULONG kLimit = 10;

class PinCountingTest : public TokenTest {
protected:
    struct Road {
        const char* name;
        CK_USER_TYPE whose; // whose counter the road spends
        // Brings the token to where the road starts (in whichever process runs it).
        std::function<CK_SESSION_HANDLE(PinCountingTest&)> prepare;
        std::function<CK_RV(PinCountingTest&, CK_SESSION_HANDLE, const std::string& pin)> call;
        CK_RV wrongAnswer;
        bool sameSizes; // the right PIN's change keeps the file's size
    };

    void SetUp() override {
        TokenTest::SetUp();
        slot_ = firstTokenSlot();
        InitSettings settings;
        settings.userErrorLimit = settings.soErrorLimit = kLimit;
        ASSERT_EQ(initToken(slot_, settings), CKR_OK);
        fresh_ = readFile(statePath());
    }

    // Back to the freshly initialized token, with no session of this process left.
    void restart() {
        ASSERT_EQ(p11().C_CloseAllSessions(slot_), CKR_OK);
        const std::string temporary = folder_ + "/restore";
        std::ofstream(temporary, std::ios::binary) << fresh_;
        ASSERT_EQ(std::rename(temporary.c_str(), statePath().c_str()), 0);
    }

    static CK_ULONG triesLeft(const std::string& stateText, CK_USER_TYPE whose) {
        State state;
        std::string why;
        if (!decodeState(stateText, state, &why)) {
            ADD_FAILURE() << "a state that does not decode: " << why;
            return CK_UNAVAILABLE_INFORMATION;
        }
        const Card& card = *state.readers.front().card;
        return whose == CKU_SO ? card.so.triesLeft : card.user.triesLeft;
    }

    CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string& pin, bool vendor) {
        std::vector<CK_BYTE> buffer(TVL_PIN_BUFFER_SIZE);
        std::memcpy(buffer.data(), pin.data(), pin.size());
        return vendor ? tvl().C_TVL_Login(session, user, buffer.data(), pin.size())
                      : p11().C_Login(session, user, buffer.data(), pin.size());
    }

    std::vector<Road> roads() {
        const auto plainSession = [](PinCountingTest& t) { return t.openSession(t.slot_); };
        const auto soSession = [](PinCountingTest& t) {
            const CK_SESSION_HANDLE session = t.openSession(t.slot_);
            EXPECT_EQ(t.login(session, CKU_SO, kSoPin, false), CKR_OK);
            return session;
        };
        const auto loginRoad = [](CK_USER_TYPE user, bool vendor) {
            return [user, vendor](PinCountingTest& t, CK_SESSION_HANDLE session, const std::string& pin) {
                return t.login(session, user, pin, vendor);
            };
        };
        const auto setPin = [](const std::string& newPin) {
            return [newPin](PinCountingTest& t, CK_SESSION_HANDLE session, const std::string& pin) {
                return t.p11().C_SetPIN(session, bytes(pin).data(), pin.size(), bytes(newPin).data(), newPin.size());
            };
        };
        return {
            {"C_Login User", CKU_USER, plainSession, loginRoad(CKU_USER, false), CKR_PIN_INCORRECT, true},
            {"C_Login SO", CKU_SO, plainSession, loginRoad(CKU_SO, false), CKR_PIN_INCORRECT, true},
            {"C_TVL_Login User", CKU_USER, plainSession, loginRoad(CKU_USER, true), kLimit - 1, true},
            {"C_TVL_Login SO", CKU_SO, plainSession, loginRoad(CKU_SO, true), kLimit - 1, true},
            {"C_SetPIN, old User PIN", CKU_USER, plainSession, setPin("5678"), CKR_PIN_INCORRECT, true},
            {"C_SetPIN, old SO PIN", CKU_SO, soSession, setPin("87654321"), CKR_PIN_INCORRECT, true},
            {"C_TVL_UnblockUserPIN", CKU_SO, plainSession,
             [](PinCountingTest& t, CK_SESSION_HANDLE session, const std::string& pin) {
                 const std::string fresh = "2468";
                 return t.tvl().C_TVL_UnblockUserPIN(session, bytes(pin).data(), pin.size(), bytes(fresh).data(),
                                                     fresh.size());
             },
             kLimit - 1, true},
            // A right SO PIN wipes the token: the User PIN goes, and the file shrinks.
            {"C_InitToken", CKU_SO, [](PinCountingTest&) { return CK_SESSION_HANDLE(0); },
             [](PinCountingTest& t, CK_SESSION_HANDLE, const std::string& pin) {
                 CK_UTF8CHAR label[32];
                 std::memset(label, ' ', sizeof label);
                 return t.p11().C_InitToken(t.slot_, bytes(pin).data(), pin.size(), label);
             },
             CKR_PIN_INCORRECT, false},
        };
    }

    static std::string rightPin(const Road& road) { return road.whose == CKU_SO ? kSoPin : kUserPin; }
    static std::string wrongPin(const Road& road) { return road.whose == CKU_SO ? "87654320" : "4321"; }

    CK_SLOT_ID slot_ = 0;
    std::string fresh_;
};

// What someone watching the folder sees of a right and a wrong PIN: the same
// number of replacements of the state, of the same sizes, the first one
// already holding the spent attempt.
TEST_F(PinCountingTest, RightAndWrongPinsChangeTheFolderAlikeAndCountFirst) {
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        std::vector<std::size_t> sizes[2];
        for (const bool right : {false, true}) {
            restart();
            const CK_SESSION_HANDLE session = road.prepare(*this);
            const LandedVersions landed(statePath());
            const CK_RV rv = road.call(*this, session, right ? rightPin(road) : wrongPin(road));
            EXPECT_EQ(rv, right ? CKR_OK : road.wrongAnswer) << (right ? "right PIN" : "wrong PIN");
            const std::vector<std::string> versions = landed.versions();
            ASSERT_EQ(versions.size(), 2u) << "the count, then the outcome";
            EXPECT_EQ(triesLeft(versions[0], road.whose), kLimit - 1) << "the count lands before the comparison";
            EXPECT_EQ(triesLeft(versions[1], road.whose), right ? kLimit : kLimit - 1);
            for (const std::string& version : versions) sizes[right].push_back(version.size());
        }
        EXPECT_EQ(sizes[0].front(), sizes[1].front());
        if (road.sameSizes) {
            EXPECT_EQ(sizes[0], sizes[1]);
        }
    }
}

// A directory where the store puts its new state: nothing can be written, so
// even the right PIN is not looked at.
TEST_F(PinCountingTest, UnwritableStoreComparesNoPin) {
    const std::string blocker = folder_ + "/state.tmp";
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        restart();
        const CK_SESSION_HANDLE session = road.prepare(*this);
        const std::string before = readFile(statePath());
        ASSERT_EQ(::mkdir(blocker.c_str(), 0700), 0);
        EXPECT_EQ(road.call(*this, session, rightPin(road)), CKR_DEVICE_ERROR);
        EXPECT_EQ(readFile(statePath()), before);
        ASSERT_EQ(::rmdir(blocker.c_str()), 0);
        if (session != 0) {
            CK_SESSION_INFO info{};
            ASSERT_EQ(p11().C_GetSessionInfo(session, &info), CKR_OK);
            EXPECT_EQ(info.state, road.name == std::string("C_SetPIN, old SO PIN") ? CKS_RW_SO_FUNCTIONS
                                                                                     : CKS_RW_PUBLIC_SESSION);
        }
    }
}

// A process killed the moment its count lands has used its try, even with
// the right PIN; one killed just before has compared nothing and changed
// nothing, and the next writer clears what it left.
TEST_F(PinCountingTest, ProcessKilledAtTheCountHasUsedItsTry) {
    const auto killedAt = [&](const Road& road, KillPoint point) {
        restart();
        return runInChild([&] {
            if (p11().C_Initialize(nullptr) != CKR_OK) return 1;
            const CK_SESSION_HANDLE session = road.prepare(*this);
            killAtNextRename(statePath(), point);
            road.call(*this, session, rightPin(road));
            return 2; // still alive: the trap did not fire
        });
    };
    const std::vector<Road> all = roads();
    for (const Road& road : all) {
        SCOPED_TRACE(road.name);
        ASSERT_EQ(killedAt(road, KillPoint::AfterRename), 128 + SIGKILL);
        EXPECT_EQ(triesLeft(readFile(statePath()), road.whose), kLimit - 1);
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/state.tmp"));
    }
    // Killed before its count landed (the same on every road: nothing is compared before it).
    const Road& road = all.front();
    ASSERT_EQ(killedAt(road, KillPoint::BeforeRename), 128 + SIGKILL);
    EXPECT_EQ(readFile(statePath()), fresh_);
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/state.tmp"));
    const CK_SESSION_HANDLE session = openSession(slot_);
    ASSERT_EQ(login(session, road.whose, rightPin(road), true), CKR_OK);
    EXPECT_EQ(triesLeft(readFile(statePath()), road.whose), kLimit);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/state.tmp"));
}

} // namespace
} // namespace softtoken::testing
