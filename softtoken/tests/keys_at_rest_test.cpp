// Keys encrypted at rest: no key material in clear anywhere in the token
// folder, PIN changes and unblocking keep the keys, initialization destroys
// them, and a state file from before is read and sealed at the next login.
// The values of private objects are sealed the same way.
#include "StateCodec.h"
#include "TokenFixture.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace softtoken::testing {
namespace {

using Bytes = std::vector<CK_BYTE>;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string hex(const Bytes& bytes, bool upper = false) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (CK_BYTE b : bytes) text += {digits[b >> 4], digits[b & 15]};
    return text;
}

class KeysAtRestTest : public TokenTest {
protected:
    struct Pair {
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    };

    // An RSA-2048 token pair; `readable` makes its private parts extractable.
    Pair generate(CK_SESSION_HANDLE session, bool readable) {
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_ULONG bits = 2048;
        CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
        CK_BYTE id[] = {0x42};
        CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_ID, id, 1}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1},
                                          {CKA_SENSITIVE, readable ? &no : &yes, 1},
                                          {CKA_EXTRACTABLE, readable ? &yes : &no, 1},
                                          {CKA_ID, id, 1}};
        Pair pair;
        EXPECT_EQ(p11().C_GenerateKeyPair(session, &mechanism, publicTemplate, 3, privateTemplate, 4, &pair.publicKey,
                                          &pair.privateKey),
                  CKR_OK);
        return pair;
    }

    Bytes attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE query{type, nullptr, 0};
        EXPECT_EQ(p11().C_GetAttributeValue(session, object, &query, 1), CKR_OK) << std::hex << type;
        Bytes value(query.ulValueLen);
        query.pValue = value.data();
        EXPECT_EQ(p11().C_GetAttributeValue(session, object, &query, 1), CKR_OK);
        return value;
    }

    // Signs with the private key and checks the signature with the public key.
    CK_RV signAndVerify(CK_SESSION_HANDLE session, const Pair& pair) {
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        CK_BYTE data[] = "kept keys sign";
        CK_BYTE signature[512];
        CK_ULONG length = sizeof signature;
        if (CK_RV rv = p11().C_SignInit(session, &mechanism, pair.privateKey); rv != CKR_OK) return rv;
        if (CK_RV rv = p11().C_Sign(session, data, sizeof data, signature, &length); rv != CKR_OK) return rv;
        if (CK_RV rv = p11().C_VerifyInit(session, &mechanism, pair.publicKey); rv != CKR_OK) return rv;
        return p11().C_Verify(session, data, sizeof data, signature, length);
    }

    // Every file of the token folder, whole.
    std::string folderContents() {
        std::string all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_))
            if (entry.is_regular_file()) all += readFile(entry.path().string());
        return all;
    }

    void expectNowhereInFolder(const Bytes& secret, const char* what) {
        ASSERT_GE(secret.size(), 16u) << what;
        const std::string all = folderContents();
        for (const std::string& form : {std::string(secret.begin(), secret.end()), hex(secret), hex(secret, true)})
            EXPECT_EQ(all.find(form), std::string::npos) << what << " is in the token folder in clear";
    }

    CK_ULONG privateKeyCount(CK_SESSION_HANDLE session) {
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE wanted{CKA_CLASS, &cls, sizeof cls};
        CK_ULONG found = 0;
        EXPECT_EQ(p11().C_FindObjectsInit(session, &wanted, 1), CKR_OK);
        EXPECT_EQ(p11().C_FindObjects(session, nullptr, 0, &found), CKR_OK);
        EXPECT_EQ(p11().C_FindObjectsFinal(session), CKR_OK);
        return found;
    }

    // A data object on the token with the given value.
    CK_OBJECT_HANDLE createData(CK_SESSION_HANDLE session, const std::string& label, const Bytes& value,
                                bool isPrivate) {
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE, privateFlag = isPrivate ? CK_TRUE : CK_FALSE;
        CK_ATTRIBUTE data[] = {{CKA_CLASS, &cls, sizeof cls},
                               {CKA_TOKEN, &yes, 1},
                               {CKA_PRIVATE, &privateFlag, 1},
                               {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                               {CKA_VALUE, const_cast<CK_BYTE*>(value.data()), value.size()}};
        CK_OBJECT_HANDLE handle = 0;
        EXPECT_EQ(p11().C_CreateObject(session, data, 5, &handle), CKR_OK) << label;
        return handle;
    }
    // The objects whose value is `value`.
    std::vector<CK_OBJECT_HANDLE> withValue(CK_SESSION_HANDLE session, const Bytes& value) {
        CK_ATTRIBUTE wanted{CKA_VALUE, const_cast<CK_BYTE*>(value.data()), value.size()};
        CK_OBJECT_HANDLE found[8];
        CK_ULONG count = 0;
        EXPECT_EQ(p11().C_FindObjectsInit(session, &wanted, 1), CKR_OK);
        EXPECT_EQ(p11().C_FindObjects(session, found, 8, &count), CKR_OK);
        EXPECT_EQ(p11().C_FindObjectsFinal(session), CKR_OK);
        return {found, found + count};
    }
    bool inFolder(const Bytes& value) { return folderContents().find(hex(value)) != std::string::npos; }

    CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string& pin) {
        return p11().C_Login(session, user, bytes(pin).data(), pin.size());
    }
    CK_RV setPin(CK_SESSION_HANDLE session, const std::string& oldPin, const std::string& newPin) {
        return p11().C_SetPIN(session, bytes(oldPin).data(), oldPin.size(), bytes(newPin).data(), newPin.size());
    }
    // A token holding a readable key pair whose state is then written as the
    // token wrote it before keys were encrypted at rest (see legacyStateFrom),
    // with the library finalized; `clearParts` receives the key's secret parts.
    Pair legacyTokenWithPair(std::map<CK_ATTRIBUTE_TYPE, Bytes>& clearParts);
};

TEST_F(KeysAtRestTest, NoPrivateExponentOrSecretValueInTheFolder) {
    const CK_SESSION_HANDLE session = readyUserSession();
    const Pair pair = generate(session, true);
    const Bytes exponent = attribute(session, pair.privateKey, CKA_PRIVATE_EXPONENT);
    const Bytes prime = attribute(session, pair.privateKey, CKA_PRIME_1);
    EXPECT_EQ(signAndVerify(session, pair), CKR_OK);

    // A secret key and a private key imported with values the test knows.
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY, privateClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE aes = CKK_AES, rsa = CKK_RSA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    Bytes secretValue(32);
    for (std::size_t i = 0; i < secretValue.size(); ++i) secretValue[i] = CK_BYTE(0xA0 + i);
    CK_ATTRIBUTE secretKey[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                                {CKA_KEY_TYPE, &aes, sizeof aes},
                                {CKA_TOKEN, &yes, 1},
                                {CKA_VALUE, secretValue.data(), secretValue.size()}};
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_EQ(p11().C_CreateObject(session, secretKey, 4, &handle), CKR_OK);
    Bytes modulus = attribute(session, pair.publicKey, CKA_MODULUS);
    Bytes importedExponent = exponent;
    importedExponent.back() ^= 0x5A; // not a working key, but key material all the same
    CK_ATTRIBUTE importedKey[] = {{CKA_CLASS, &privateClass, sizeof privateClass},
                                  {CKA_KEY_TYPE, &rsa, sizeof rsa},
                                  {CKA_TOKEN, &yes, 1},
                                  {CKA_MODULUS, modulus.data(), modulus.size()},
                                  {CKA_PRIVATE_EXPONENT, importedExponent.data(), importedExponent.size()},
                                  {CKA_SENSITIVE, &no, 1},
                                  {CKA_EXTRACTABLE, &yes, 1}};
    ASSERT_EQ(p11().C_CreateObject(session, importedKey, 7, &handle), CKR_OK);

    // Another process reading the folder finds none of it...
    expectNowhereInFolder(exponent, "the private exponent");
    expectNowhereInFolder(prime, "the first prime");
    expectNowhereInFolder(importedExponent, "the imported private exponent");
    expectNowhereInFolder(secretValue, "the secret key value");
    // ...while the token still hands out what the key's owner may read.
    EXPECT_EQ(attribute(session, handle, CKA_PRIVATE_EXPONENT), importedExponent);
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    CK_ATTRIBUTE query{CKA_PRIME_1, nullptr, 0};
    EXPECT_EQ(p11().C_GetAttributeValue(session, pair.privateKey, &query, 1), CKR_OBJECT_HANDLE_INVALID)
        << "a private key is out of sight without the login";
}

TEST_F(KeysAtRestTest, PinChangeAndUnblockKeepKeysInitializationDestroysThem) {
    const CK_SESSION_HANDLE session = readyUserSession();
    const CK_SLOT_ID slot = firstTokenSlot();
    const Pair pair = generate(session, false);
    ASSERT_EQ(signAndVerify(session, pair), CKR_OK);

    // The user changes the User PIN.
    ASSERT_EQ(setPin(session, "1234", "5678"), CKR_OK);
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    EXPECT_EQ(login(session, CKU_USER, "1234"), CKR_PIN_INCORRECT);
    ASSERT_EQ(login(session, CKU_USER, "5678"), CKR_OK);
    EXPECT_EQ(signAndVerify(session, pair), CKR_OK) << "after the User PIN change";
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);

    // The SO changes the SO PIN, then unblocks the User PIN with the new one.
    ASSERT_EQ(login(session, CKU_SO, "12345678"), CKR_OK);
    ASSERT_EQ(setPin(session, "12345678", "87654321"), CKR_OK);
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    ASSERT_EQ(vexotoken({"lock-pin", "Vexo Virtual Reader 0", "user"}).exitCode, 0);
    EXPECT_EQ(login(session, CKU_USER, "5678"), CKR_PIN_LOCKED);
    const std::string so = "87654321", fresh = "2468";
    ASSERT_EQ(tvl().C_TVL_UnblockUserPIN(session, bytes(so).data(), so.size(), bytes(fresh).data(), fresh.size()),
              CKR_OK);
    ASSERT_EQ(login(session, CKU_USER, fresh), CKR_OK);
    EXPECT_EQ(signAndVerify(session, pair), CKR_OK) << "after the SO PIN change and the unblock";

    // The SO sets a new User PIN outright.
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    ASSERT_EQ(login(session, CKU_SO, so), CKR_OK);
    ASSERT_EQ(p11().C_InitPIN(session, bytes("1357").data(), 4), CKR_OK);
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    ASSERT_EQ(login(session, CKU_USER, "1357"), CKR_OK);
    EXPECT_EQ(signAndVerify(session, pair), CKR_OK) << "after C_InitPIN";
    EXPECT_EQ(privateKeyCount(session), 1u);

    // Re-initialization, by the vendor call and by C_InitToken, leaves no key.
    for (bool vendor : {true, false}) {
        SCOPED_TRACE(vendor ? "vendor initialization" : "C_InitToken");
        ASSERT_EQ(p11().C_CloseAllSessions(slot), CKR_OK);
        if (vendor) {
            ASSERT_EQ(initToken(slot, InitSettings{}), CKR_OK);
        } else {
            CK_UTF8CHAR label[32];
            std::fill(std::begin(label), std::end(label), ' ');
            ASSERT_EQ(p11().C_InitToken(slot, bytes("12345678").data(), 8, label), CKR_OK);
        }
        const CK_SESSION_HANDLE next = openSession(slot);
        if (vendor) ASSERT_EQ(loginUser(next), CKR_OK);
        else ASSERT_EQ(login(next, CKU_SO, "12345678"), CKR_OK);
        EXPECT_EQ(privateKeyCount(next), 0u);
        const std::string state = readFile(folder_ + "/state");
        EXPECT_EQ(state.find("\nsealed "), std::string::npos) << "no sealed value outlives the initialization";
    }
}

// A state file as the token wrote it before keys were encrypted at rest:
// version 1, PIN check values that are the slow derivation itself, key
// material in clear, and no check over the file. It is made here from a
// current one.
std::string legacyStateFrom(const std::string& current, const std::map<std::string, std::string>& pins,
                            const std::map<CK_ATTRIBUTE_TYPE, Bytes>& clearParts) {
    std::istringstream lines(current);
    std::ostringstream out;
    std::string line;
    std::smatch match;
    const std::regex pinLine("pin (user|so) 1 ([0-9a-f]+) [0-9a-f]+ (\\d+ \\d+ \\d+ \\d+) \\d [0-9a-f-]+");
    const std::regex sealedLine("sealed (\\d+) [0-9a-f]+");
    const std::regex cardLine("(card \\w+ \\d+) \\d+");
    while (std::getline(lines, line)) {
        if (line == "vexotoken-state 3") {
            out << "vexotoken-state 1\n";
        } else if (line.rfind("end-state ", 0) == 0) {
            out << "end-state\n"; // no check then
        } else if (std::regex_match(line, match, cardLine)) {
            out << match.str(1) << '\n';
        } else if (std::regex_match(line, match, pinLine)) {
            const std::string salt = match.str(2);
            const ProgramResult derived =
                runProgram({"openssl", "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt",
                            "pass:" + pins.at(match.str(1)), "-kdfopt", "hexsalt:" + salt, "-kdfopt",
                            "iter:100000", "PBKDF2"});
            std::string hash;
            for (char c : derived.output)
                if (std::isxdigit(static_cast<unsigned char>(c))) hash += char(std::tolower(c));
            out << "pin " << match.str(1) << " 1 " << salt << ' ' << hash << ' ' << match.str(3) << '\n';
        } else if (std::regex_match(line, match, sealedLine)) {
            out << "attribute " << match.str(1) << ' ' << hex(clearParts.at(std::stoul(match.str(1)))) << '\n';
        } else {
            out << line << '\n';
        }
    }
    return out.str();
}

KeysAtRestTest::Pair KeysAtRestTest::legacyTokenWithPair(std::map<CK_ATTRIBUTE_TYPE, Bytes>& clearParts) {
    const CK_SESSION_HANDLE session = readyUserSession();
    const Pair pair = generate(session, true);
    for (CK_ATTRIBUTE_TYPE type :
         {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
        clearParts[type] = attribute(session, pair.privateKey, type);
    // A private data object, whose value was in clear then too.
    clearParts[CKA_VALUE] = bytes("a private note from before keys were sealed");
    createData(session, "old note", clearParts[CKA_VALUE], true);
    EXPECT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    const std::string legacy =
        legacyStateFrom(readFile(folder_ + "/state"), {{"user", "1234"}, {"so", "12345678"}}, clearParts);
    EXPECT_NE(legacy.find(hex(clearParts[CKA_PRIVATE_EXPONENT])), std::string::npos);
    std::ofstream(folder_ + "/state", std::ios::binary | std::ios::trunc) << legacy;
    return pair;
}

TEST_F(KeysAtRestTest, StateFromBeforeIsReadAndSealedAtTheNextLogin) {
    std::map<CK_ATTRIBUTE_TYPE, Bytes> clearParts;
    const Pair pair = legacyTokenWithPair(clearParts);
    ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
    const std::string opened = readFile(folder_ + "/state");
    EXPECT_EQ(opened.rfind("vexotoken-state 3\n", 0), 0u) << "written back in the current form when opened";
    EXPECT_EQ(withCheckMadeAnew(opened), opened) << "with its check";
    const CK_SESSION_HANDLE next = openSession(firstTokenSlot());
    EXPECT_EQ(loginUser(next, "0000"), 2u) << "the old check value still tells a wrong PIN";
    ASSERT_EQ(loginUser(next), CKR_OK);
    EXPECT_EQ(signAndVerify(next, pair), CKR_OK);
    EXPECT_EQ(attribute(next, pair.privateKey, CKA_PRIME_2), clearParts[CKA_PRIME_2]);
    for (const auto& [type, value] : clearParts) expectNowhereInFolder(value, "a private key part");

    // The old SO PIN still works, and after a new login the keys still open.
    ASSERT_EQ(p11().C_Logout(next), CKR_OK);
    EXPECT_EQ(login(next, CKU_SO, "12345678"), CKR_OK);
    ASSERT_EQ(p11().C_Logout(next), CKR_OK);
    ASSERT_EQ(loginUser(next), CKR_OK);
    EXPECT_EQ(signAndVerify(next, pair), CKR_OK);
}

TEST_F(KeysAtRestTest, PrivateObjectValuesAreSealedPublicOnesStayAsTheyWere) {
    const CK_SESSION_HANDLE session = readyUserSession();
    const Bytes secretNote = bytes("the private note's value, for the user only");
    const Bytes publicNote = bytes("the public note's value, for anyone");
    const CK_OBJECT_HANDLE privateData = createData(session, "private note", secretNote, true);
    createData(session, "public note", publicNote, false);
    // A private certificate: its value is the user's alone too.
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_BBOOL yes = CK_TRUE;
    const Bytes certificateValue = bytes("a private certificate's bytes, not even DER");
    CK_ATTRIBUTE certificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                  {CKA_TOKEN, &yes, 1},
                                  {CKA_PRIVATE, &yes, 1},
                                  {CKA_VALUE, const_cast<CK_BYTE*>(certificateValue.data()), certificateValue.size()}};
    CK_OBJECT_HANDLE privateCertificate = 0;
    ASSERT_EQ(p11().C_CreateObject(session, certificate, 4, &privateCertificate), CKR_OK);

    expectNowhereInFolder(secretNote, "the private data object's value");
    expectNowhereInFolder(certificateValue, "the private certificate's value");
    EXPECT_TRUE(inFolder(publicNote)) << "a public data object is stored as before";
    // Read and searched as before by the logged-in user.
    EXPECT_EQ(attribute(session, privateData, CKA_VALUE), secretNote);
    EXPECT_EQ(attribute(session, privateCertificate, CKA_VALUE), certificateValue);
    EXPECT_EQ(withValue(session, secretNote), std::vector<CK_OBJECT_HANDLE>{privateData});
    EXPECT_TRUE(withValue(session, bytes("the private note's value, for the user onlY")).empty());

    // A value set anew is sealed in its turn, and the old one goes.
    const Bytes changed = bytes("the private note's value, changed by its owner");
    CK_ATTRIBUTE update{CKA_VALUE, const_cast<CK_BYTE*>(changed.data()), changed.size()};
    ASSERT_EQ(p11().C_SetAttributeValue(session, privateData, &update, 1), CKR_OK);
    EXPECT_EQ(attribute(session, privateData, CKA_VALUE), changed);
    expectNowhereInFolder(changed, "the changed value");
    EXPECT_TRUE(withValue(session, secretNote).empty());
    EXPECT_EQ(withValue(session, changed), std::vector<CK_OBJECT_HANDLE>{privateData});

    // A standard client in a process of its own reads it with the login.
    ASSERT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    const ProgramResult read = readWithPkcs11Tool("data", "private note");
    ASSERT_EQ(read.exitCode, 0) << read.output;
    EXPECT_EQ(Bytes(read.output.begin(), read.output.end()), changed);
    ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
}

// A state written by a build that kept private values in clear: read as it
// is, and the values sealed at the first login that opens the token key.
TEST_F(KeysAtRestTest, PrivateValueInClearFromBeforeIsSealedAtTheFirstLogin) {
    const Bytes secretNote = bytes("a private note kept in clear by an earlier build");
    const Bytes publicNote = bytes("a public note, in clear as it always was");
    {
        const CK_SESSION_HANDLE session = readyUserSession();
        createData(session, "private note", secretNote, true);
        createData(session, "public note", publicNote, false);
        ASSERT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    }
    // The same state as such a build wrote it: the value in clear.
    State state;
    std::string why;
    ASSERT_TRUE(decodeState(readFile(statePath()), state, &why)) << why;
    for (TokenObject& object : state.readers.front().card->objects)
        if (object.sealed.count(CKA_VALUE)) {
            object.sealed.erase(CKA_VALUE);
            object.attributes[CKA_VALUE] = secretNote;
        }
    std::ofstream(statePath(), std::ios::binary | std::ios::trunc) << encodeState(state);
    ASSERT_TRUE(inFolder(secretNote));

    // Read as it is: without a login nothing can seal it, and a change by
    // then keeps it as it was.
    ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
    const CK_SESSION_HANDLE session = openSession(firstTokenSlot());
    const CK_OBJECT_HANDLE publicData = createData(session, "another public note", bytes("written before the login"), false);
    EXPECT_NE(publicData, 0u);
    EXPECT_TRUE(inFolder(secretNote)) << "nothing is lost before the token key is at hand";

    ASSERT_EQ(loginUser(session), CKR_OK);
    expectNowhereInFolder(secretNote, "the private value after the login");
    EXPECT_TRUE(inFolder(publicNote));
    const std::vector<CK_OBJECT_HANDLE> found = withValue(session, secretNote);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(attribute(session, found[0], CKA_VALUE), secretNote);
    // Later writes never bring it back.
    createData(session, "a later note", bytes("written after the login"), false);
    expectNowhereInFolder(secretNote, "the private value after a later write");
}

// On a card from before, the first token key is wrapped under the User PIN
// only: the SO's PIN cannot open it, so the SO cannot give the user a PIN
// (C_InitPIN, or unblocking) without losing every sealed value. Refused.
TEST_F(KeysAtRestTest, SoWithoutTheTokenKeyCannotSetAUserPinThatLosesIt) {
    std::map<CK_ATTRIBUTE_TYPE, Bytes> clearParts;
    const Pair pair = legacyTokenWithPair(clearParts);
    ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
    const CK_SESSION_HANDLE session = openSession(firstTokenSlot());
    ASSERT_EQ(loginUser(session), CKR_OK);
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    ASSERT_EQ(login(session, CKU_SO, "12345678"), CKR_OK);
    EXPECT_EQ(p11().C_InitPIN(session, bytes("1357").data(), 4), CKR_FUNCTION_FAILED);
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    const std::string so = "12345678", fresh = "2468";
    EXPECT_EQ(tvl().C_TVL_UnblockUserPIN(session, bytes(so).data(), so.size(), bytes(fresh).data(), fresh.size()),
              CKR_FUNCTION_FAILED);
    // The user's PIN still opens every key and value.
    ASSERT_EQ(loginUser(session), CKR_OK);
    EXPECT_EQ(signAndVerify(session, pair), CKR_OK);
    EXPECT_EQ(withValue(session, clearParts[CKA_VALUE]).size(), 1u);
}

// A card from before gets its first token key at a User login. A login made
// without that key in another process (the SO's) ends then: otherwise the SO
// could set a User PIN that opens no key, and the keys would be lost.
TEST_F(KeysAtRestTest, FirstTokenKeyMadeElsewhereEndsThisProcessLogin) {
    std::map<CK_ATTRIBUTE_TYPE, Bytes> clearParts;
    const Pair pair = legacyTokenWithPair(clearParts);
    ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
    const CK_SLOT_ID slot = firstTokenSlot();
    const CK_SESSION_HANDLE so = openSession(slot);
    ASSERT_EQ(login(so, CKU_SO, "12345678"), CKR_OK);
    const int other = runInChild([&] {
        if (p11().C_Initialize(nullptr) != CKR_OK) return 1;
        CK_SESSION_HANDLE user = 0;
        if (p11().C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &user) != CKR_OK) return 2;
        return login(user, CKU_USER, "1234") == CKR_OK ? 0 : 3;
    });
    ASSERT_EQ(other, 0);
    EXPECT_EQ(p11().C_InitPIN(so, bytes("1357").data(), 4), CKR_SESSION_HANDLE_INVALID);

    const CK_SESSION_HANDLE next = openSession(slot);
    ASSERT_EQ(loginUser(next), CKR_OK);
    EXPECT_EQ(signAndVerify(next, pair), CKR_OK);
}

} // namespace
} // namespace softtoken::testing
