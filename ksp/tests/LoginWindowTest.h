/*
 * LoginWindowTest.h - the fixture of the tests that show the provider's
 * PIN window for real: one reader with an initialized card (User PIN 4321),
 * the provider's internals in this process, and its dialogs shown by the wx
 * view.
 */
#ifndef KSP_LOGIN_WINDOW_TEST_H
#define KSP_LOGIN_WINDOW_TEST_H

#include "KspRouter.h"
#include "KspRecords.h"
#include "ProcessObjects.h"
#include "WxView.h"

class LoginWindowTest : public router::RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        AddReaders({{"Reader A", true}});
        InitializeToken("Reader A", "4321");
        dlg::wxview::Install();
    }

    // A provider record on the token's slot with a session of its own, as
    // an open makes it.
    static ksp::KspProvider *OpenOnToken() {
        CK_FUNCTION_LIST &p11 = *ksp::Process().library.Standard();
        CK_SLOT_ID slots[4];
        CK_ULONG count = 4;
        EXPECT_EQ(p11.C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
        EXPECT_EQ(count, 1u);
        ksp::KspProvider *provider = ksp::AllocateProvider(u"Tarvello KSP v1.0");
        provider->dwSlotId = slots[0];
        EXPECT_EQ(p11.C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                    &provider->hSession),
                  CKR_OK);
        return provider;
    }

    static void Close(ksp::KspProvider *provider) {
        ksp::Process().library.Standard()->C_CloseSession(provider->hSession);
        ksp::WipeAndFreeProvider(provider);
    }
};

#endif
