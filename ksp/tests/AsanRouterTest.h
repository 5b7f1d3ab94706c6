/*
 * AsanRouterTest.h - the fixture of the tests that load the provider built
 * with AddressSanitizer into the test process itself, with one reader
 * holding a card.
 */
#ifndef KSP_ASAN_ROUTER_TEST_H
#define KSP_ASAN_ROUTER_TEST_H

#include <cstdlib>

#include "KspRouter.h"

class AsanRouterTest : public router::RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        AddReaders({{"Reader A", true}});
    }
};

#endif
