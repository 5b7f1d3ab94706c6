// The ten vendor calls with the results the utility and the provider branch on.
#include "TokenFixture.h"

#include <cstring>

namespace softtoken::testing {
namespace {

// The tool addresses a reader by this name, while the module calls use a slot number. The tests
// that mix the two need firstTokenSlot() to be the slot of this reader.
constexpr const char* kReader = "Vexo Virtual Reader 0";

// Helpers for the tests below. tvlLogin and unblock hand back the raw result, because it is what
// the tests compare: after a wrong PIN it is the number of attempts left, not the PKCS#11 code of
// the same value. The other helpers that call the module expect CKR_OK themselves and return only
// the data.
class VendorCallsTest : public TokenTest {
protected:
    // The PIN goes into a zeroed buffer of the full vendor size, with its real length passed
    // beside it. The copy has no bound of its own, so pin must not be longer than
    // TVL_PIN_BUFFER_SIZE.
    CK_RV tvlLogin(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string& pin) {
        CK_BYTE buffer[TVL_PIN_BUFFER_SIZE] = {};
        std::memcpy(buffer, pin.data(), pin.size());
        return tvl().C_TVL_Login(session, user, buffer, pin.size());
    }
    CK_RV unblock(CK_SESSION_HANDLE session, const std::string& soPin, const std::string& newPin) {
        // Named copies keep both PINs alive and writable for the length of the call.
        auto so = bytes(soPin), user = bytes(newPin);
        return tvl().C_TVL_UnblockUserPIN(session, so.data(), so.size(), user.data(), user.size());
    }
    CK_TOKEN_INFO tokenInfo(CK_SLOT_ID slot) {
        CK_TOKEN_INFO info{};
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a failure the test goes on with whatever info holds, zeros unless the call
        // wrote to it.
        EXPECT_EQ(p11().C_GetTokenInfo(slot, &info), CKR_OK);
        return info;
    }
    // Stores an RSA token object made of given bytes, not a working key. Callers choose the
    // modulus to steer pairing: a private and a public key with equal modulus bytes share one
    // container, different bytes take separate ones.
    CK_OBJECT_HANDLE createRsaKey(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls, const std::vector<CK_BYTE>& modulus) {
        CK_BBOOL yes = CK_TRUE;
        CK_BYTE exponent[] = {1, 0, 1};
        std::vector<CK_ATTRIBUTE> attributes{{CKA_CLASS, &cls, sizeof cls},
                                             {CKA_TOKEN, &yes, 1},
                                             {CKA_MODULUS, const_cast<CK_BYTE*>(modulus.data()), modulus.size()},
                                             {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent}};
        // The public exponent's bytes stand in as the private exponent. The attribute only has to
        // be present, as these tests do no arithmetic with the key.
        if (cls == CKO_PRIVATE_KEY) attributes.push_back({CKA_PRIVATE_EXPONENT, exponent, sizeof exponent});
        CK_OBJECT_HANDLE handle = 0;
        EXPECT_EQ(p11().C_CreateObject(session, attributes.data(), attributes.size(), &handle), CKR_OK);
        return handle;
    }
    // Reads the one-byte container index. Real indexes start at 1, so the initial 0 cannot pass
    // for one if the read fails.
    CK_BYTE keyIndex(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
        CK_BYTE index = 0;
        CK_ATTRIBUTE attribute{TVL_CKA_KEY_INDEX, &index, 1};
        EXPECT_EQ(p11().C_GetAttributeValue(session, key, &attribute, 1), CKR_OK);
        return index;
    }
    static std::string fixedText(const CK_UTF8CHAR* field, std::size_t size) {
        std::string text(reinterpret_cast<const char*>(field), size);
        // Token info fields are padded with blanks and have no terminating zero. For "AB  " the
        // last non-blank is at 1, so two characters stay. An all-blank field gives npos, and npos
        // + 1 wraps to 0, which yields an empty string.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
};

TEST_F(VendorCallsTest, WrongUserPinCountsDownThenLocks) {
    const CK_SLOT_ID slot = firstTokenSlot();
    InitSettings settings;
    settings.userErrorLimit = 4;
    ASSERT_EQ(initToken(slot, settings), CKR_OK);
    const CK_SESSION_HANDLE session = openSession(slot);
    // A length outside the range spends no attempt.
    EXPECT_EQ(tvlLogin(session, CKU_USER, "123"), CKR_PIN_LEN_RANGE);
    // With a limit of 4, the wrong tries leave 3, 2 and 1 attempts, and the fourth locks. Had the
    // short PIN above been counted, the first result here would be 2.
    const CK_RV expected[] = {3, 2, 1, CKR_PIN_LOCKED};
    for (CK_RV rv : expected) EXPECT_EQ(tvlLogin(session, CKU_USER, "9999"), rv);
    EXPECT_TRUE(tokenInfo(slot).flags & CKF_USER_PIN_LOCKED);
    // 1234 is the right PIN here, so the lock must win over a correct PIN.
    EXPECT_EQ(tvlLogin(session, CKU_USER, "1234"), CKR_PIN_LOCKED) << "a locked PIN stays locked";
}

TEST_F(VendorCallsTest, LoginResultsForLoggedInStates) {
    const CK_SESSION_HANDLE session = readyUserSession();
    EXPECT_EQ(tvlLogin(session, CKU_USER, "1234"), CKR_USER_ALREADY_LOGGED_IN);
    // Another user type gets a different code from a repeated login of the same user.
    EXPECT_EQ(tvlLogin(session, CKU_SO, "12345678"), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    // The login belongs to the token: a second session shares it.
    const CK_SESSION_HANDLE second = openSession(firstTokenSlot());
    EXPECT_EQ(tvlLogin(second, CKU_USER, "1234"), CKR_USER_ALREADY_LOGGED_IN);
    // Logging out through the second session ends the shared login, which is why the first session
    // then finds nobody logged in.
    EXPECT_EQ(p11().C_Logout(second), CKR_OK);
    EXPECT_EQ(p11().C_Logout(session), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(tvlLogin(0xdead, CKU_USER, "1234"), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(VendorCallsTest, UnblockWithSoPinSetsNewUserPin) {
    const CK_SLOT_ID slot = firstTokenSlot();
    ASSERT_EQ(initToken(slot, InitSettings{}), CKR_OK);
    const CK_SESSION_HANDLE session = openSession(slot);
    // Three wrong tries use up the default limit. Their results are ignored because the next line
    // checks the lock.
    for (int i = 0; i < 3; ++i) tvlLogin(session, CKU_USER, "0000");
    ASSERT_EQ(tvlLogin(session, CKU_USER, "1234"), CKR_PIN_LOCKED);

    EXPECT_EQ(unblock(session, "87654321", "5678"), 2u) << "wrong SO PIN: two attempts left";
    // The SO PIN is right this time, so the refusal comes from the new PIN's 11 characters alone.
    EXPECT_EQ(unblock(session, "12345678", "56789012345"), CKR_PIN_LEN_RANGE) << "new PIN too long";
    EXPECT_EQ(unblock(session, "12345678", "5678"), CKR_OK);
    CK_SESSION_INFO info{};
    ASSERT_EQ(p11().C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION) << "unblocking does not log anyone in";
    // One wrong try against a full counter of 3 leaves 2. The old PIN now counts as any other
    // wrong one.
    EXPECT_EQ(tvlLogin(session, CKU_USER, "1234"), 2u) << "the old PIN is gone, the counter is full again";
    EXPECT_EQ(tvlLogin(session, CKU_USER, "5678"), CKR_OK);
}

TEST_F(VendorCallsTest, SoPinLocksAfterItsOwnLimit) {
    const CK_SLOT_ID slot = firstTokenSlot();
    InitSettings settings;
    // A limit of 2 leaves 1 attempt after the first wrong SO PIN and locks on the second. The
    // correct SO PIN is then refused too.
    settings.soErrorLimit = 2;
    ASSERT_EQ(initToken(slot, settings), CKR_OK);
    const CK_SESSION_HANDLE session = openSession(slot);
    EXPECT_EQ(unblock(session, "00000000", "5678"), 1u);
    EXPECT_EQ(unblock(session, "00000000", "5678"), CKR_PIN_LOCKED);
    EXPECT_EQ(unblock(session, "12345678", "5678"), CKR_PIN_LOCKED);
    EXPECT_TRUE(tokenInfo(slot).flags & CKF_SO_PIN_LOCKED);
}

TEST_F(VendorCallsTest, InitializationParametersShowAfterwards) {
    const CK_SLOT_ID slot = firstTokenSlot();
    InitSettings settings;
    settings.label = "Gamma Token";
    settings.userPin = "24680";
    // User and SO get different ranges and limits (5 to 7 with 5 tries, 6 to 10 with 6 tries), so
    // a value stored or reported for the wrong role shows up below.
    settings.userMin = 5;
    settings.userMax = 7;
    settings.userErrorLimit = 5;
    settings.soPin = "1357913";
    settings.soMin = 6;
    settings.soMax = 10;
    settings.soErrorLimit = 6;
    settings.maxPairs = 2;
    ASSERT_EQ(initToken(slot, settings), CKR_OK);

    const CK_TOKEN_INFO info = tokenInfo(slot);
    EXPECT_EQ(fixedText(info.label, sizeof info.label), "Gamma Token");
    EXPECT_EQ(fixedText(info.model, sizeof info.model), "Vexo5-64");
    EXPECT_EQ(info.ulMinPinLen, 5u);
    EXPECT_EQ(info.ulMaxPinLen, 7u);
    EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
    EXPECT_TRUE(info.flags & CKF_USER_PIN_INITIALIZED);
    CK_TOKEN_INFO soRange{};
    // The standard token info carries the user's range, checked above. Selector 1 asks for the
    // SO's range in the same structure, and 2 is refused.
    ASSERT_EQ(tvl().C_TVL_GetPinMinMax(1, slot, &soRange), CKR_OK);
    EXPECT_EQ(soRange.ulMinPinLen, 6u);
    EXPECT_EQ(soRange.ulMaxPinLen, 10u);
    EXPECT_EQ(tvl().C_TVL_GetPinMinMax(2, slot, &soRange), CKR_ARGUMENTS_BAD);

    const CK_SESSION_HANDLE session = openSession(slot);
    // Wrong PINs must still have a permitted length, or the call would answer with a length error
    // and spend no attempt. Five characters fit 5 to 7, and the seven below fit 6 to 10.
    EXPECT_EQ(tvlLogin(session, CKU_USER, "99999"), 4u) << "user error limit 5";
    EXPECT_EQ(unblock(session, "0000000", "24680"), 5u) << "SO error limit 6";
    EXPECT_EQ(tvlLogin(session, CKU_USER, "24680"), CKR_OK);
    // Two key pairs at most: a third key of a class finds no container.
    createRsaKey(session, CKO_PUBLIC_KEY, {0xC1, 1});
    createRsaKey(session, CKO_PUBLIC_KEY, {0xC1, 2});
    // The third key is built by hand because createRsaKey expects success. Its modulus differs
    // from the first two, so it needs a container of its own.
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_BBOOL yes = CK_TRUE;
    CK_BYTE modulus[] = {0xC1, 3}, exponent[] = {3};
    CK_ATTRIBUTE third[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, 1}, {CKA_MODULUS, modulus, 2},
                            {CKA_PUBLIC_EXPONENT, exponent, 1}};
    CK_OBJECT_HANDLE handle = 0;
    EXPECT_EQ(p11().C_CreateObject(session, third, 4, &handle), CKR_DEVICE_MEMORY);

    const ProgramResult status = vexotoken({"status"});
    EXPECT_NE(status.output.find("2 key pairs"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("NSH1 1"), std::string::npos) << status.output;
}

TEST_F(VendorCallsTest, InitializationRefusals) {
    const CK_SLOT_ID slot = firstTokenSlot();
    const CK_SESSION_HANDLE session = openSession(slot);
    // An open session alone blocks initialization, so the sessions are closed before the other
    // refusals are tried.
    EXPECT_EQ(initToken(slot, InitSettings{}), CKR_SESSION_EXISTS);
    ASSERT_EQ(p11().C_CloseAllSessions(slot), CKR_OK);

    InitSettings badLength;
    badLength.userPin = "123";
    EXPECT_EQ(initToken(slot, badLength), CKR_PIN_LEN_RANGE);
    InitSettings badRange;
    // The default PIN 1234 is also shorter than 9, yet the answer is bad arguments and not a
    // length error: the range is judged before the PIN.
    badRange.userMin = 9;
    EXPECT_EQ(initToken(slot, badRange), CKR_ARGUMENTS_BAD);

    // The tool changes the setting from outside while the module is running, and the next call
    // must already obey it.
    ASSERT_EQ(vexotoken({"clear-card", kReader, "disabled"}).exitCode, 0);
    InitSettings clearing;
    clearing.clearCard = 1;
    EXPECT_EQ(initToken(slot, clearing), TVL_CKR_CLEAR_CARD_DISABLED);
    EXPECT_EQ(initToken(slot, InitSettings{}), CKR_OK) << "without clear card the initialization works";
    (void)session;
}

TEST_F(VendorCallsTest, ReinitializationRemovesObjectsAndKeepsSerial) {
    const CK_SESSION_HANDLE session = readyUserSession();
    const CK_SLOT_ID slot = firstTokenSlot();
    char before[TVL_SERIAL_BUFFER_SIZE] = {};
    ASSERT_EQ(tvl().C_TVL_GetSerialNumber(slot, reinterpret_cast<CK_BYTE*>(before)), CKR_OK);
    createRsaKey(session, CKO_PUBLIC_KEY, {0xC1, 1});
    // Without this, initToken would answer CKR_SESSION_EXISTS.
    ASSERT_EQ(p11().C_CloseAllSessions(slot), CKR_OK);
    ASSERT_EQ(initToken(slot, InitSettings{}), CKR_OK);
    const CK_SESSION_HANDLE fresh = openSession(slot);
    ASSERT_EQ(p11().C_FindObjectsInit(fresh, nullptr, 0), CKR_OK);
    CK_ULONG count = 99;
    ASSERT_EQ(p11().C_FindObjects(fresh, nullptr, 0, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    char after[TVL_SERIAL_BUFFER_SIZE] = {};
    ASSERT_EQ(tvl().C_TVL_GetSerialNumber(slot, reinterpret_cast<CK_BYTE*>(after)), CKR_OK);
    EXPECT_STREQ(before, after);
    // The vendor call gives the serial as zero-terminated text, the token info as 16 blank-padded
    // bytes, so the padding is cut before comparing.
    EXPECT_EQ(fixedText(tokenInfo(slot).serialNumber, 16), before);
}

TEST_F(VendorCallsTest, RenameNeedsUserAndKeepsObjects) {
    const CK_SESSION_HANDLE session = readyUserSession();
    const CK_SLOT_ID slot = firstTokenSlot();
    const CK_OBJECT_HANDLE key = createRsaKey(session, CKO_PUBLIC_KEY, {0xC1, 7});
    CK_BYTE label[TVL_LABEL_BUFFER_SIZE] = {};
    // A hex escape runs on through every hex digit after it. The letter t is none, so it ends the
    // first escape, and the name is 11 bytes long.
    const std::string name = "Renamed \xE9t\xE9"; // Latin-1 bytes, as the utility passes them
    std::memcpy(label, name.data(), name.size());
    ASSERT_EQ(tvl().C_TVL_SetTokenLabel(session, label, name.size()), CKR_OK);
    const CK_TOKEN_INFO info = tokenInfo(slot);
    // The label must come back byte for byte, with no conversion to UTF-8.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.label), name.size()), name);
    EXPECT_EQ(keyIndex(session, key), 1u) << "the key is still there";

    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    EXPECT_EQ(tvl().C_TVL_SetTokenLabel(session, label, name.size()), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(VendorCallsTest, FindPriPubKeyPairsByIndex) {
    const CK_SESSION_HANDLE session = readyUserSession();
    const std::vector<CK_BYTE> pairModulus{0xC3, 0x55}, loneModulus{0xC3, 0x66};
    const CK_OBJECT_HANDLE lonePublic = createRsaKey(session, CKO_PUBLIC_KEY, pairModulus);
    const CK_BYTE index = keyIndex(session, lonePublic);
    // Index 0 is kept free because C_TVL_FindPriPubKey answers 0 for a key without a partner.
    ASSERT_GE(index, 1u);
    ASSERT_LE(index, 254u);
    // 0xEE is neither 0 nor an index expected here, so a call that leaves the byte untouched is
    // noticed.
    CK_BYTE pair = 0xEE;
    ASSERT_EQ(tvl().C_TVL_FindPriPubKey(session, 1, index, &pair), CKR_OK);
    EXPECT_EQ(pair, 0u) << "a public key without its private half";

    // The private half joins the public key's container.
    const CK_OBJECT_HANDLE privateKey = createRsaKey(session, CKO_PRIVATE_KEY, pairModulus);
    EXPECT_EQ(keyIndex(session, privateKey), index);
    struct Case {
        CK_ULONG direction;
        CK_ULONG from;
        CK_BYTE expected;
    };
    const CK_OBJECT_HANDLE lonePrivate = createRsaKey(session, CKO_PRIVATE_KEY, loneModulus);
    const CK_BYTE loneIndex = keyIndex(session, lonePrivate);
    EXPECT_NE(loneIndex, index);
    // Direction 0 starts from a private key and 1 from a public key. A full pair gives its own
    // index both ways, and the lone private key gives 0 with CKR_OK.
    const Case cases[] = {{0, index, index}, {1, index, index}, {0, loneIndex, 0}};
    for (const Case& c : cases) {
        pair = 0xEE;
        EXPECT_EQ(tvl().C_TVL_FindPriPubKey(session, c.direction, c.from, &pair), CKR_OK);
        EXPECT_EQ(pair, c.expected) << "direction " << c.direction << " from " << c.from;
    }
    // No key at the starting index is an error, unlike a key that merely lacks its partner.
    EXPECT_EQ(tvl().C_TVL_FindPriPubKey(session, 1, 200, &pair), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(tvl().C_TVL_FindPriPubKey(session, 2, index, &pair), CKR_ARGUMENTS_BAD);
}

TEST_F(VendorCallsTest, TokenKindsAndReadiness) {
    const CK_SLOT_ID slot = firstTokenSlot();
    EXPECT_EQ(tvl().C_TVL_IsTokenReady(slot, nullptr), CKR_OK);
    // The setting counts calls: the next two checks fail and the third succeeds, so an extra
    // readiness call in between would shift the results.
    ASSERT_EQ(vexotoken({"not-ready", kReader, "2"}).exitCode, 0);
    EXPECT_NE(tvl().C_TVL_IsTokenReady(slot, nullptr), CKR_OK);
    EXPECT_NE(tvl().C_TVL_IsTokenReady(slot, nullptr), CKR_OK);
    EXPECT_EQ(tvl().C_TVL_IsTokenReady(slot, nullptr), CKR_OK);

    EXPECT_FALSE(tokenInfo(slot).flags & CKF_TOKEN_INITIALIZED);
    ASSERT_EQ(vexotoken({"unsupported", kReader, "on"}).exitCode, 0);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(p11().C_GetTokenInfo(slot, &info), CKR_TOKEN_NOT_RECOGNIZED);
    // Refreshing succeeds even while the token is not recognized; only an unknown slot is refused.
    EXPECT_EQ(tvl().C_TVL_RefreshTokenFlag(slot), CKR_OK);
    EXPECT_EQ(tvl().C_TVL_RefreshTokenFlag(0xbad), CKR_SLOT_ID_INVALID);
}

TEST_F(VendorCallsTest, InjectedResultAndJournalWithoutPin) {
    const CK_SLOT_ID slot = firstTokenSlot();
    InitSettings settings;
    // None of these letters is a hex digit, so the PIN cannot turn up by chance inside hex data
    // when the journal and state are searched.
    settings.userPin = "qzjx";
    ASSERT_EQ(initToken(slot, settings), CKR_OK);
    const CK_SESSION_HANDLE session = openSession(slot);
    // 0x30 is CKR_DEVICE_ERROR, and the 1 limits it to one call. The right PIN is used both times,
    // so the first failure can only come from the injection.
    ASSERT_EQ(vexotoken({"fail", "C_TVL_Login", "0x30", "1"}).exitCode, 0);
    EXPECT_EQ(tvlLogin(session, CKU_USER, "qzjx"), CKR_DEVICE_ERROR);
    EXPECT_EQ(tvlLogin(session, CKU_USER, "qzjx"), CKR_OK) << "the injected result was for one call";

    const std::string journal = vexotoken({"journal"}).output;
    // The journal records the result the caller received, so the injected code appears there as
    // eight hex digits.
    EXPECT_NE(journal.find("C_TVL_Login\tsession=" + std::to_string(session) + "\trv=0x00000030"), std::string::npos)
        << journal;
    EXPECT_NE(journal.find("C_TVL_InitToken\tslot=" + std::to_string(slot) + "\trv=0x00000000"), std::string::npos);
    EXPECT_EQ(journal.find("qzjx"), std::string::npos) << "no PIN in the journal";
    ProgramResult raw = runProgram({"cat", folder_ + "/state"});
    EXPECT_EQ(raw.output.find("qzjx"), std::string::npos) << "no PIN in the state file";
    // 71 7a 6a 78 are the ASCII codes of the PIN's four letters, which covers a PIN stored in the
    // hex form the state file uses for values.
    EXPECT_EQ(raw.output.find("717a6a78"), std::string::npos) << "nor in hex";
}

} // namespace
} // namespace softtoken::testing
