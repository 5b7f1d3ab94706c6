// The state file proves its integrity: one changed byte in any kind of value
// (a certificate, a modulus, a sealed key part, a PIN check value, an object
// class) is refused by every user of the folder with the reason, and the file
// is left as it is.
#include "StateCodec.h"
#include "TokenFixture.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace softtoken::testing {
namespace {

using StateIntegrityTest = TokenTest;

TEST_F(StateIntegrityTest, ChangedValuesAreRefusedAndLeftAsTheyAre) {
    // A token with a certificate and a key pair.
    const CK_SESSION_HANDLE session = readyUserSession();
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    std::vector<CK_BYTE> certificate(200);
    for (std::size_t i = 0; i < certificate.size(); ++i) certificate[i] = CK_BYTE(i * 7 + 1);
    CK_ATTRIBUTE certificateTemplate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                          {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                          {CKA_TOKEN, &yes, 1},
                                          {CKA_VALUE, certificate.data(), certificate.size()}};
    CK_OBJECT_HANDLE handle = 0, publicKey = 0, privateKey = 0;
    ASSERT_EQ(p11().C_CreateObject(session, certificateTemplate, 4, &handle), CKR_OK);
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1}};
    ASSERT_EQ(p11().C_GenerateKeyPair(session, &mechanism, publicTemplate, 2, privateTemplate, 1, &publicKey,
                                      &privateKey),
              CKR_OK);
    const CK_SLOT_ID slot = firstTokenSlot();
    ASSERT_EQ(p11().C_CloseAllSessions(slot), CKR_OK);

    const std::string sound = readFile(statePath());
    State state;
    ASSERT_TRUE(decodeState(sound, state));
    const Card& card = *state.readers.front().card;
    ASSERT_EQ(card.objects.size(), 3u);
    const TokenObject* objects[3] = {&card.objects[0], &card.objects[1], &card.objects[2]};
    const auto objectOf = [&](CK_OBJECT_HANDLE wanted) {
        for (const TokenObject* object : objects)
            if (object->handle == wanted) return object;
        return objects[0];
    };
    struct Case {
        const char* name;
        Bytes value;           // found in the file in its hex form
        std::size_t byte;      // the byte of it that changes
    };
    const Case cases[] = {
        {"certificate value", objectOf(handle)->attributes.at(CKA_VALUE), 100},
        {"modulus", objectOf(publicKey)->attributes.at(CKA_MODULUS), 64},
        {"sealed private exponent", objectOf(privateKey)->sealed.at(CKA_PRIVATE_EXPONENT), 40},
        {"User PIN check value", card.user.hash, 16},
        {"object class (private key made public)", objectOf(privateKey)->attributes.at(CKA_CLASS), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t at = sound.find(' ' + toHex(c.value));
        ASSERT_NE(at, std::string::npos);
        std::string damaged = sound;
        char& digit = damaged[at + 1 + 2 * c.byte];
        digit = digit == '0' ? '1' : '0';

        // A running module finds it replaced behind its back...
        const CK_SESSION_HANDLE next = openSession(slot);
        std::ofstream(folder_ + "/damaged", std::ios::binary) << damaged;
        ASSERT_EQ(std::rename((folder_ + "/damaged").c_str(), statePath().c_str()), 0);
        EXPECT_EQ(loginUser(next), CKR_DEVICE_ERROR);
        CK_TOKEN_INFO info{};
        EXPECT_EQ(p11().C_GetTokenInfo(slot, &info), CKR_DEVICE_ERROR);
        // ...the tool says why and changes nothing...
        const ProgramResult status = vexotoken({"status"});
        EXPECT_EQ(status.exitCode, 1);
        EXPECT_NE(status.output.find("its check does not match its content"), std::string::npos) << status.output;
        EXPECT_NE(vexotoken({"set-retries", "Vexo Virtual Reader 0", "user", "3"}).exitCode, 0);
        // ...and a module starting on it refuses to.
        ASSERT_EQ(p11().C_Finalize(nullptr), CKR_OK);
        EXPECT_NE(p11().C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(readFile(statePath()), damaged) << "a refused state is never rewritten";

        std::ofstream(folder_ + "/sound", std::ios::binary) << sound;
        ASSERT_EQ(std::rename((folder_ + "/sound").c_str(), statePath().c_str()), 0);
        ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
    }
}

} // namespace
} // namespace softtoken::testing
