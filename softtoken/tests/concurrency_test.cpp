// Threads and sessions: eight threads sign at once on eight sessions, with
// slot polls among them, and every signature verifies with OpenSSL; thousands
// of sessions open, count and close. How promptly a poll is answered during a
// key generation is a figure of the bench, not a test.
#include "TokenFixture.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <set>
#include <thread>

namespace softtoken::testing {
namespace {

using Bytes = std::vector<CK_BYTE>;

// Verifies an RSA PKCS #1 v1.5 SHA-256 signature with OpenSSL alone.
bool opensslVerifies(const Bytes& modulus, const Bytes& exponent, const Bytes& data, const Bytes& signature) {
    // PKCS#11 gives the modulus and exponent as big-endian bytes, which is what BN_bin2bn reads.
    // The builder refers to the numbers it is given, so n and e must live until the parameters are
    // made.
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    BIGNUM* n = BN_bin2bn(modulus.data(), int(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), int(exponent.size()), nullptr);
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* build = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    // `ok` carries the first failure forward: the later steps are skipped, and the frees below
    // still run, on null where nothing was made.
    bool ok = build && EVP_PKEY_fromdata_init(build) > 0 &&
              EVP_PKEY_fromdata(build, &key, EVP_PKEY_PUBLIC_KEY, params) > 0;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Only 1 means verified; a mismatch gives 0 and an error may give a negative value, so a plain
    // truth test would not do.
    ok = ok && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(md, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(build);
    OSSL_PARAM_free(params);
    BN_free(n);
    BN_free(e);
    OSSL_PARAM_BLD_free(builder);
    return ok;
}

class ConcurrencyTest : public TokenTest {
protected:
    // The first call has no buffer and only learns the length; the second fills a buffer of that
    // size. A 2048-bit modulus takes 256 bytes.
    Bytes attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE query{type, nullptr, 0};
        EXPECT_EQ(p11().C_GetAttributeValue(session, object, &query, 1), CKR_OK);
        Bytes value(query.ulValueLen);
        query.pValue = value.data();
        EXPECT_EQ(p11().C_GetAttributeValue(session, object, &query, 1), CKR_OK);
        return value;
    }

    // Both halves are token objects, so they do not end with the session that made them and other
    // sessions can use them.
    CK_RV generate(CK_SESSION_HANDLE session, CK_ULONG bits, CK_OBJECT_HANDLE& publicKey,
                   CK_OBJECT_HANDLE& privateKey) {
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1}};
        return p11().C_GenerateKeyPair(session, &mechanism, publicTemplate, 2, privateTemplate, 1, &publicKey,
                                       &privateKey);
    }

    // Zeroed first, so that a failed call leaves counts of zero and not leftover memory.
    CK_TOKEN_INFO tokenInfo(CK_SLOT_ID slot) {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(p11().C_GetTokenInfo(slot, &info), CKR_OK);
        return info;
    }
};

TEST_F(ConcurrencyTest, EightThreadsSignOnEightSessions) {
    // In PKCS#11 a login holds for all sessions an application has with the token, so the eight
    // sessions opened below can use the private key without logging in.
    const CK_SESSION_HANDLE first = readyUserSession();
    const CK_SLOT_ID slot = firstTokenSlot();
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_EQ(generate(first, 2048, publicKey, privateKey), CKR_OK);
    const Bytes modulus = attribute(first, publicKey, CKA_MODULUS);
    const Bytes exponent = attribute(first, publicKey, CKA_PUBLIC_EXPONENT);

    constexpr int kThreads = 8, kSignatures = 40;
    std::vector<CK_SESSION_HANDLE> sessions;
    for (int i = 0; i < kThreads; ++i) sessions.push_back(openSession(slot));
    // The eight new sessions and `first`, which is still open, make nine.
    EXPECT_EQ(tokenInfo(slot).ulSessionCount, CK_ULONG(kThreads + 1));

    // One signature as a worker got it. The result code is kept with it so that the checks can run
    // on the main thread after the join.
    struct Signed {
        Bytes data, signature;
        CK_RV rv = CKR_OK;
    };
    // Sized before any thread starts, and each thread appends only to its own element, so no lock
    // is needed.
    std::vector<std::vector<Signed>> results(kThreads);
    std::vector<std::thread> threads;
    // `t` is captured by value because the loop changes it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
            for (int i = 0; i < kSignatures; ++i) {
                Signed one;
                // Each of the 320 texts is different, so a signature that ended up with another
                // thread's data would not verify.
                const std::string text = "thread " + std::to_string(t) + " signature " + std::to_string(i);
                one.data.assign(text.begin(), text.end());
                // 256 bytes is the signature size of a 2048-bit key. C_Sign takes the room from
                // `length` and puts the actual size there.
                one.signature.resize(256);
                CK_ULONG length = one.signature.size();
                one.rv = p11().C_SignInit(sessions[t], &mechanism, privateKey);
                if (one.rv == CKR_OK)
                    one.rv = p11().C_Sign(sessions[t], one.data.data(), one.data.size(), one.signature.data(), &length);
                one.signature.resize(length);
                results[t].push_back(std::move(one));
            }
        });
    // Meanwhile the slots are polled as the utility does.
    for (int i = 0; i < 200; ++i) {
        CK_ULONG count = 0;
        EXPECT_EQ(p11().C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    }
    // The results may be read only after every worker has been joined.
    for (auto& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t)
        for (const Signed& one : results[t]) {
            ASSERT_EQ(one.rv, CKR_OK) << "thread " << t;
            EXPECT_TRUE(opensslVerifies(modulus, exponent, one.data, one.signature)) << "thread " << t;
        }
}

// The sessions need neither an initialized token nor a login, so the test opens them on the token
// as SetUp leaves it.
TEST_F(ConcurrencyTest, TwoThousandSessionsOpenCountAndClose) {
    const CK_SLOT_ID slot = firstTokenSlot();
    constexpr CK_ULONG kSessions = 2000;
    std::set<CK_SESSION_HANDLE> handles;
    for (CK_ULONG i = 0; i < kSessions; ++i) {
        CK_SESSION_HANDLE session = 0;
        // Odd numbers open R/W sessions and even ones read-only, which makes 1000 of each.
        const CK_FLAGS flags = CKF_SERIAL_SESSION | (i % 2 ? CKF_RW_SESSION : 0);
        ASSERT_EQ(p11().C_OpenSession(slot, flags, nullptr, nullptr, &session), CKR_OK) << i;
        handles.insert(session);
    }
    // A set drops duplicates, so a size of 2000 shows that no handle was given out twice.
    EXPECT_EQ(handles.size(), kSessions);
    CK_TOKEN_INFO info = tokenInfo(slot);
    EXPECT_EQ(info.ulSessionCount, kSessions);
    EXPECT_EQ(info.ulRwSessionCount, kSessions / 2);
    EXPECT_EQ(info.ulMaxSessionCount, CK_EFFECTIVELY_INFINITE);
    EXPECT_EQ(info.ulMaxRwSessionCount, CK_EFFECTIVELY_INFINITE);

    // Closes the 1000 lowest handles, since the set is ordered by value. `closed` ends at 1000,
    // leaving 1000 sessions for C_CloseAllSessions.
    CK_ULONG closed = 0;
    for (auto handle = handles.begin(); closed < kSessions / 2; ++handle, ++closed)
        ASSERT_EQ(p11().C_CloseSession(*handle), CKR_OK);
    EXPECT_EQ(tokenInfo(slot).ulSessionCount, kSessions - closed);
    ASSERT_EQ(p11().C_CloseAllSessions(slot), CKR_OK);
    EXPECT_EQ(tokenInfo(slot).ulSessionCount, 0u);
    CK_SESSION_INFO gone{};
    // The highest handle was not among those closed one by one, so it is C_CloseAllSessions that
    // must have made it invalid.
    EXPECT_EQ(p11().C_GetSessionInfo(*handles.rbegin(), &gone), CKR_SESSION_HANDLE_INVALID);
}

} // namespace
} // namespace softtoken::testing
