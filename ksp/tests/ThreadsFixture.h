/*
 * ThreadsFixture.h - the fixture of the tests that run threads on the
 * provider in their own process: one reader with an initialized card (User
 * PIN 4321) holding three RSA key pairs that the token's standard client
 * made, named by their identifiers Key1, Key2 and Key3.
 */
#ifndef KSP_THREADS_FIXTURE_H
#define KSP_THREADS_FIXTURE_H

#include "KspRouter.h"

namespace router {

inline constexpr const char16_t *kThreadKeys[] = {u"Key1", u"Key2", u"Key3"};

class ThreadsTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        AddReaders({{"Reader A", true}});
        InitializeToken("Reader A", "4321");
        for (const char *id : {"4B657931", "4B657932", "4B657933"}) // Key1, Key2, Key3
            Pkcs11Tool("Reader A",
                       {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id", id});
    }
};

} // namespace router

#endif
