// Objects as the managers and the provider create, find and read them,
// including the vendor's habits (count from C_FindObjects, key index, logon default).
#include "TokenFixture.h"

#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace softtoken::testing {
namespace {

// Both helpers take the template by value, which lets tests write braced lists and gives the
// non-const pointer the PKCS#11 calls want. Only the attribute array is copied: each pValue still
// points at the caller's variable, which must live until the call returns.
class ObjectsTest : public TokenTest {
protected:
    // Hands back the raw result, so that refusals can be tested as well. Without a handle argument
    // the new handle goes to a local and is dropped.
    CK_RV create(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> attributes, CK_OBJECT_HANDLE* handle = nullptr) {
        CK_OBJECT_HANDLE ignored = 0;
        return p11().C_CreateObject(session, attributes.data(), attributes.size(), handle ? handle : &ignored);
    }
    // Runs a whole search, so the session must have none open. The null handle array asks for a
    // count, and the maximum of 1 must not cap it. The checks are EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    CK_ULONG count(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> wanted) {
        EXPECT_EQ(p11().C_FindObjectsInit(session, wanted.data(), wanted.size()), CKR_OK);
        CK_ULONG found = 0;
        EXPECT_EQ(p11().C_FindObjects(session, nullptr, 1, &found), CKR_OK);
        EXPECT_EQ(p11().C_FindObjectsFinal(session), CKR_OK);
        return found;
    }
};

// Not const, because CK_ATTRIBUTE::pValue is a plain void*. The tests share both, so nothing may
// write through these pointers.
CK_BBOOL yes = CK_TRUE, no = CK_FALSE;

TEST_F(ObjectsTest, SecretKeyTemplates) {
    const CK_SESSION_HANDLE session = readyUserSession();
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_BYTE value[32] = {1, 2, 3};
    struct Case {
        CK_ULONG keyType;
        std::size_t typeLength; // 4: the vendor's four-byte form
        CK_ULONG valueLength;
        CK_RV expected;
    };
    // DES takes 8 bytes, DES2 16, AES 16, 24 or 32. The refusals vary one thing each: an AES
    // length between two allowed ones (20), a length that belongs to another type (DES with 16),
    // an unlisted type, and a type attribute that is neither four nor eight bytes wide.
    const Case cases[] = {
        {CKK_DES, 4, 8, CKR_OK},   {CKK_DES2, 4, 16, CKR_OK}, {CKK_AES, 4, 16, CKR_OK},
        {CKK_AES, 8, 24, CKR_OK},  {CKK_AES, 4, 32, CKR_OK},  {CKK_AES, 4, 20, CKR_ATTRIBUTE_VALUE_INVALID},
        {CKK_DES, 4, 16, CKR_ATTRIBUTE_VALUE_INVALID},        {0x1234, 4, 16, CKR_ATTRIBUTE_VALUE_INVALID},
        {CKK_AES, 2, 16, CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const Case& c : cases) {
        std::uint32_t narrow = std::uint32_t(c.keyType);
        CK_ULONG wide = c.keyType;
        // Only length 8 uses the wide variable. The case with length 2 points at the four-byte
        // one, so the memory is valid and just the stated length is wrong.
        void* type = c.typeLength == 8 ? static_cast<void*>(&wide) : static_cast<void*>(&narrow);
        CK_OBJECT_HANDLE handle = 0;
        const CK_RV rv = create(session,
                                {{CKA_CLASS, &secret, sizeof secret},
                                 {CKA_TOKEN, &yes, 1},
                                 {TVL_CKA_SECRET_KEY_TYPE, type, c.typeLength},
                                 {CKA_VALUE, value, c.valueLength}},
                                &handle);
        ASSERT_EQ(rv, c.expected) << "type " << c.keyType << " length " << c.valueLength;
        // A refused template leaves no object to read back.
        if (rv != CKR_OK) continue;
        CK_ULONG storedType = 0;
        CK_BBOOL modifiable = CK_FALSE;
        // The type went in under the vendor's attribute, mostly in four bytes, and must come out
        // under CKA_KEY_TYPE as a full CK_ULONG. CKA_MODIFIABLE was not in the template, so this
        // reads the default; starting from CK_FALSE shows that the token really wrote it.
        CK_ATTRIBUTE read[] = {{CKA_KEY_TYPE, &storedType, sizeof storedType}, {CKA_MODIFIABLE, &modifiable, 1}};
        ASSERT_EQ(p11().C_GetAttributeValue(session, handle, read, 2), CKR_OK);
        EXPECT_EQ(storedType, c.keyType);
        EXPECT_EQ(modifiable, CK_TRUE);
    }
}

TEST_F(ObjectsTest, TemplateTolerancesAndRefusals) {
    const CK_SESSION_HANDLE session = readyUserSession();
    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
    CK_ULONG bits = 2048;
    std::uint32_t narrowClass = CKO_PUBLIC_KEY;
    // The three-byte modulus does not fit the 2048 given as CKA_MODULUS_BITS, yet the first
    // template below is expected to succeed.
    CK_BYTE modulus[] = {0xC5, 1, 2}, exponent[] = {1, 0, 1}, index = 3;
    // Duplicates with equal values, CKA_MODULUS_BITS and an empty value are fine.
    EXPECT_EQ(create(session, {{CKA_CLASS, &publicKey, sizeof publicKey},
                               {CKA_CLASS, &publicKey, sizeof publicKey},
                               {CKA_TOKEN, &yes, 1},
                               {CKA_MODULUS_BITS, &bits, sizeof bits},
                               {CKA_LABEL, nullptr, 0},
                               {CKA_MODULUS, modulus, sizeof modulus},
                               {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent}}),
              CKR_OK);
    struct Case {
        const char* what;
        std::vector<CK_ATTRIBUTE> attributes;
        CK_RV expected;
    };
    // Some templates have two defects, and the expected code fixes which one is reported. The key
    // index case also lacks a modulus, but the read-only attribute wins; the unequal duplicates
    // also lack a class, but the inconsistency wins. The four-byte class shows that the narrow
    // form accepted for the secret key type does not extend to CKA_CLASS.
    const Case cases[] = {
        {"key index given", {{CKA_CLASS, &publicKey, sizeof publicKey}, {TVL_CKA_KEY_INDEX, &index, 1}},
         CKR_ATTRIBUTE_READ_ONLY},
        {"four-byte class", {{CKA_CLASS, &narrowClass, 4}}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"no modulus", {{CKA_CLASS, &publicKey, sizeof publicKey}, {CKA_PUBLIC_EXPONENT, exponent, 3}},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"unequal duplicates", {{CKA_TOKEN, &yes, 1}, {CKA_TOKEN, &no, 1}}, CKR_TEMPLATE_INCONSISTENT},
        {"no class", {{CKA_TOKEN, &yes, 1}}, CKR_TEMPLATE_INCOMPLETE},
    };
    for (const Case& c : cases) EXPECT_EQ(create(session, c.attributes), c.expected) << c.what;
}

TEST_F(ObjectsTest, FindCountsReadsAndVisibility) {
    const CK_SESSION_HANDLE session = readyUserSession();
    CK_OBJECT_CLASS data = CKO_DATA;
    char label[] = "note";
    CK_BYTE value[40] = {7};
    // Objects 0 and 1 are private and the other ten public, which gives the counts 12 and 10
    // below.
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(create(session, {{CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 1}, {CKA_LABEL, label, 4},
                                   {CKA_VALUE, value, sizeof value}, {CKA_PRIVATE, i < 2 ? &yes : &no, 1}}),
                  CKR_OK);
    // The count ignores the maximum; private objects need the user.
    EXPECT_EQ(count(session, {{CKA_CLASS, &data, sizeof data}}), 12u);
    // Logging out ends the user's login but not the session, so the same handle goes on serving
    // the searches below.
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    EXPECT_EQ(count(session, {{CKA_CLASS, &data, sizeof data}}), 10u);

    // An empty template matches every visible object. The numbers below therefore need a token
    // that shows nothing but the ten public objects.
    ASSERT_EQ(p11().C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE handles[4];
    CK_ULONG found = 0;
    ASSERT_EQ(p11().C_FindObjects(session, handles, 4, &found), CKR_OK);
    ASSERT_EQ(found, 4u);
    // Four of the ten were handed out above, so 10 - 4 = 6 remain. The maximum of 0 is ignored, as
    // a null array asks for a count.
    ASSERT_EQ(p11().C_FindObjects(session, nullptr, 0, &found), CKR_OK);
    EXPECT_EQ(found, 6u) << "the count goes on from where the search stands";
    ASSERT_EQ(p11().C_FindObjectsFinal(session), CKR_OK);

    // Length pass, exact buffer, short buffer, missing attribute.
    CK_ATTRIBUTE lengthPass{CKA_VALUE, nullptr, 0};
    // With a null pValue the token only fills in the length, here 40.
    ASSERT_EQ(p11().C_GetAttributeValue(session, handles[0], &lengthPass, 1), CKR_OK);
    EXPECT_EQ(lengthPass.ulValueLen, sizeof value);
    CK_BYTE small[8];
    // Eight bytes cannot hold the 40-byte value. The length then becomes
    // CK_UNAVAILABLE_INFORMATION and not the size needed, so a caller has to learn the size from a
    // length pass.
    CK_ATTRIBUTE shortRead{CKA_VALUE, small, sizeof small};
    EXPECT_EQ(p11().C_GetAttributeValue(session, handles[0], &shortRead, 1), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortRead.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    // A data object has no modulus, and even a length pass must say so.
    CK_ATTRIBUTE missing{CKA_MODULUS, nullptr, 0};
    EXPECT_EQ(p11().C_GetAttributeValue(session, handles[0], &missing, 1), CKR_ATTRIBUTE_TYPE_INVALID);

    // The user is logged out, so handles[0] came from the public objects and can be destroyed
    // without a login. The second call checks that the old handle no longer names anything.
    ASSERT_EQ(p11().C_DestroyObject(session, handles[0]), CKR_OK);
    EXPECT_EQ(p11().C_DestroyObject(session, handles[0]), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(ObjectsTest, CertificateLogonDefault) {
    const CK_SESSION_HANDLE session = readyUserSession();
    // A certificate made with the openssl command line.
    const std::string work = makeTempFolder("vexotoken-cert-");
    // With -nodes the key is written without a passphrase, so openssl does not stop to ask for
    // one.
    const ProgramResult made = runProgram({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout",
                                           work + "/key.pem", "-outform", "DER", "-out", work + "/cert.der", "-days",
                                           "2", "-subj", "/CN=Logon Holder"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Reads the DER bytes into memory, after which the folder can go. The template below takes the
    // length from size(), since DER may contain zero bytes.
    const ProgramResult der = runProgram({"cat", work + "/cert.der"});
    removeTree(work);
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_EQ(create(session,
                     {{CKA_CLASS, &certificate, sizeof certificate},
                      {CKA_TOKEN, &yes, 1},
                      {CKA_VALUE, const_cast<char*>(der.output.data()), der.output.size()}},
                     &handle),
              CKR_OK);
    // Starts at 9, a value the token should not return, so the 0 expected below must have been
    // written by the read.
    CK_BYTE logon = 9, subject[256];
    CK_ATTRIBUTE read[] = {{TVL_CKA_LOGON_DEFAULT, &logon, 1}, {CKA_SUBJECT, subject, sizeof subject}};
    ASSERT_EQ(p11().C_GetAttributeValue(session, handle, read, 2), CKR_OK);
    EXPECT_EQ(logon, 0u);
    EXPECT_GT(read[1].ulValueLen, 0u) << "the subject comes from the certificate";
    // Sets the flag, clears it again, then tries a value that is neither 0 nor 1.
    const CK_BYTE values[] = {1, 0, 2};
    const CK_RV expected[] = {CKR_OK, CKR_OK, CKR_ATTRIBUTE_VALUE_INVALID};
    for (int i = 0; i < 3; ++i) {
        CK_BYTE set = values[i];
        CK_ATTRIBUTE change{TVL_CKA_LOGON_DEFAULT, &set, 1};
        EXPECT_EQ(p11().C_SetAttributeValue(session, handle, &change, 1), expected[i]) << int(set);
    }
    // The key index is refused here just as it is in a creation template: callers can read it but
    // not choose it.
    CK_BYTE index = 4;
    CK_ATTRIBUTE keyIndex{TVL_CKA_KEY_INDEX, &index, 1};
    EXPECT_EQ(p11().C_SetAttributeValue(session, handle, &keyIndex, 1), CKR_ATTRIBUTE_READ_ONLY);
}

TEST_F(ObjectsTest, KeyPairSignVerifyAndBufferRules) {
    const CK_SESSION_HANDLE session = readyUserSession();
    CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1}};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_EQ(p11().C_GenerateKeyPair(session, &generate, publicTemplate, 2, privateTemplate, 1, &publicKey, &privateKey),
              CKR_OK);
    CK_BYTE publicIndex = 0, privateIndex = 0;
    CK_ATTRIBUTE readPublic{TVL_CKA_KEY_INDEX, &publicIndex, 1}, readPrivate{TVL_CKA_KEY_INDEX, &privateIndex, 1};
    ASSERT_EQ(p11().C_GetAttributeValue(session, publicKey, &readPublic, 1), CKR_OK);
    ASSERT_EQ(p11().C_GetAttributeValue(session, privateKey, &readPrivate, 1), CKR_OK);
    EXPECT_EQ(publicIndex, privateIndex);
    // The buffer is also far too short for a 1024-bit key's exponent, but CKR_ATTRIBUTE_SENSITIVE
    // is expected, not CKR_BUFFER_TOO_SMALL. The private template did not ask for this protection.
    CK_BYTE exponent[8];
    CK_ATTRIBUTE secretPart{CKA_PRIVATE_EXPONENT, exponent, sizeof exponent};
    EXPECT_EQ(p11().C_GetAttributeValue(session, privateKey, &secretPart, 1), CKR_ATTRIBUTE_SENSITIVE);

    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE data[] = "message";
    ASSERT_EQ(p11().C_SignInit(session, &mechanism, privateKey), CKR_OK);
    CK_ULONG length = 0;
    // A null signature buffer asks for the length, 1024 / 8 = 128 bytes, and must leave the
    // operation open.
    ASSERT_EQ(p11().C_Sign(session, data, sizeof data, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 128u);
    CK_BYTE signature[128];
    CK_ULONG shortLength = 10;
    // A short buffer also keeps the operation open and reports the size needed, so the next call
    // can sign without another C_SignInit. Only that successful call ends it, which the fourth
    // call shows.
    EXPECT_EQ(p11().C_Sign(session, data, sizeof data, signature, &shortLength), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortLength, 128u);
    ASSERT_EQ(p11().C_Sign(session, data, sizeof data, signature, &length), CKR_OK);
    EXPECT_EQ(p11().C_Sign(session, data, sizeof data, signature, &length), CKR_OPERATION_NOT_INITIALIZED);

    ASSERT_EQ(p11().C_VerifyInit(session, &mechanism, publicKey), CKR_OK);
    EXPECT_EQ(p11().C_Verify(session, data, sizeof data, signature, length), CKR_OK);
    signature[5] ^= 1;
    // C_Verify ends its operation, so checking the altered signature needs a new init.
    ASSERT_EQ(p11().C_VerifyInit(session, &mechanism, publicKey), CKR_OK);
    EXPECT_EQ(p11().C_Verify(session, data, sizeof data, signature, length), CKR_SIGNATURE_INVALID);
    // A public key cannot sign.
    EXPECT_EQ(p11().C_SignInit(session, &mechanism, publicKey), CKR_KEY_TYPE_INCONSISTENT);
}

// The watch module (vexopkcs11_watch.so, in front of the token for tests of
// callers) reports calls from different threads that meet inside the token;
// calls that a caller serialises are not reported.
class OverlapTest : public ObjectsTest {
protected:
    // Loads the module once, on first use; C++ makes other threads wait while the static is
    // initialised. The module is never closed, because the returned function list points into it.
    // RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded later.
    static CK_FUNCTION_LIST& watched() {
        static CK_FUNCTION_LIST* list = [] {
            void* handle = ::dlopen(VEXOPKCS11_WATCH_PATH, RTLD_NOW | RTLD_LOCAL);
            const auto getList =
                handle ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList")) : nullptr;
            CK_FUNCTION_LIST_PTR found = nullptr;
            if (!getList || getList(&found) != CKR_OK) throw std::runtime_error("no watch module");
            return found;
        }();
        return *list;
    }
    // Each thread makes 300 calls. With a mutex the calls take turns, with a null pointer they run
    // freely. The workers capture by reference, so they must be joined before this returns.
    void poll(int threads, std::mutex* serialise) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (int i = 0; i < 300; ++i) {
                    // Declared outside the if so that the lock lasts until the end of the
                    // iteration and covers the call.
                    std::unique_lock<std::mutex> lock;
                    if (serialise) lock = std::unique_lock<std::mutex>(*serialise);
                    CK_ULONG count = 0;
                    watched().C_GetSlotList(CK_TRUE, nullptr, &count);
                }
            });
        for (auto& worker : workers) worker.join();
    }
};

TEST_F(OverlapTest, ReportsOnlyOverlappingCalls) {
    std::mutex gate;
    // The serialised round has to come first: the check looks through the whole journal output,
    // where an OVERLAP line from the free round would make it fail.
    poll(4, &gate);
    EXPECT_EQ(vexotoken({"journal"}).output.find("OVERLAP"), std::string::npos);
    // Overlap depends on timing; 8 threads with 300 calls each give 2400 chances for two calls to
    // meet.
    poll(8, nullptr);
    EXPECT_NE(vexotoken({"journal"}).output.find("OVERLAP\tC_GetSlotList"), std::string::npos);
}

// The vendor's callers never call C_FindObjectsFinal after a failed
// C_FindObjects, so the failure itself must end the search; otherwise the
// session's next search would be refused with CKR_OPERATION_ACTIVE.
TEST_F(ObjectsTest, FailedFindObjectsEndsTheSearch) {
    const CK_SESSION_HANDLE session = readyUserSession();
    CK_OBJECT_CLASS data = CKO_DATA;
    // The only data object, so each later count must be 1.
    ASSERT_EQ(create(session, {{CKA_CLASS, &data, sizeof data}}), CKR_OK);
    struct Case {
        const char* what;
        bool inject;         // a result injected with vexotoken
        bool withFoundCount; // false: no place for the count
        CK_RV expected;
    };
    const Case cases[] = {
        {"injected device error", true, true, CKR_DEVICE_ERROR},
        {"no count pointer", false, false, CKR_ARGUMENTS_BAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(p11().C_FindObjectsInit(session, nullptr, 0), CKR_OK);
        if (c.inject) {
            // Only C_FindObjects is made to fail, with 0x30, which is CKR_DEVICE_ERROR. The
            // injected result must be used up by the call below, because count() calls
            // C_FindObjects again and expects CKR_OK.
            ASSERT_EQ(vexotoken({"fail", "C_FindObjects", "0x30", "1"}).exitCode, 0);
        }
        CK_OBJECT_HANDLE handles[2];
        CK_ULONG found = 0;
        EXPECT_EQ(p11().C_FindObjects(session, handles, 2, c.withFoundCount ? &found : nullptr), c.expected);
        // This result shows that the failure had already closed the search. count() then starts
        // its own, which also leaves the session free for the next case.
        EXPECT_EQ(p11().C_FindObjectsFinal(session), CKR_OPERATION_NOT_INITIALIZED) << "the search is over";
        EXPECT_EQ(count(session, {{CKA_CLASS, &data, sizeof data}}), 1u) << "a new search starts";
    }
    // A search that succeeds stays open until C_FindObjectsFinal.
    ASSERT_EQ(p11().C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    CK_ULONG found = 0;
    ASSERT_EQ(p11().C_FindObjects(session, nullptr, 0, &found), CKR_OK);
    // The refused init must not disturb the open search, which C_FindObjectsFinal can still end
    // normally.
    EXPECT_EQ(p11().C_FindObjectsInit(session, nullptr, 0), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(p11().C_FindObjectsFinal(session), CKR_OK);
}

} // namespace
} // namespace softtoken::testing
