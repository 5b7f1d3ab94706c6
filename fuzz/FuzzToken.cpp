/*
 * Prepares one token on the first request and hands that same token to later callers. The order of
 * setup matters: the state folder is named before the module starts, and the token is initialized
 * before the session opens and the User logs in. A failed setup step aborts the run through
 * Require. Clearing up after an input uses the same session, first listing the handles and then
 * destroying them.
 */
#include "FuzzToken.h"

#include <cstdlib>
#include <unistd.h>

#include "FuzzScratch.h"
#include "FuzzSupport.h"

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

namespace fuzz {

namespace {

FuzzToken MakeReady()
{
    ::setenv("VEXOTOKEN_DIR", ScratchFolder("token", Place::Memory).c_str(), 1);

    FuzzToken token;
    Require(C_GetFunctionList(&token.p11) == CKR_OK, "no function list");
    token.tvl = reinterpret_cast<CK_TVL_FUNCTION_LIST*>(token.p11);
    Require(token.p11->C_Initialize(nullptr) == CKR_OK, "C_Initialize failed");
    CK_SLOT_ID slots[8];
    // Goes in as the capacity of slots and comes back as the number of slots found.
    CK_ULONG count = 8;
    Require(token.p11->C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK && count > 0, "no token");

    CK_BYTE label[TVL_LABEL_BUFFER_SIZE] = "Fuzz", user[TVL_PIN_BUFFER_SIZE] = "1234",
            so[TVL_PIN_BUFFER_SIZE] = "12345678";
    CK_TVL_INIT_TOKEN_PARAMS params{};
    params.pLabel = label;
    params.pUserPin = user;
    // Lengths leave out the terminating zero: "1234" counts as 4, which just meets the minimum
    // below.
    params.ulUserPinLen = 4;
    params.ulUserPinErrorLimit = 3;
    params.ulUserPinMinLen = 4;
    params.ulUserPinMaxLen = 8;
    params.pSoPin = so;
    params.ulSoPinLen = 8;
    params.ulSoPinErrorLimit = 3;
    params.ulSoPinMinLen = 4;
    params.ulSoPinMaxLen = 8;
    params.ulMaxRsaKeyPairs = 10;
    Require(token.tvl->C_TVL_InitToken(1, slots[0], &params) == CKR_OK, "the token did not initialize");
    Require(token.p11->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                     &token.session) == CKR_OK,
            "no session");
    Require(token.p11->C_Login(token.session, CKU_USER, user, 4) == CKR_OK, "the User could not log in");
    return token;
}

}  // namespace

FuzzToken& FuzzToken::Ready()
{
    static FuzzToken token = MakeReady();
    return token;
}

std::vector<CK_OBJECT_HANDLE> FuzzToken::AllObjects() const
{
    std::vector<CK_OBJECT_HANDLE> all;
    Require(p11->C_FindObjectsInit(session, nullptr, 0) == CKR_OK, "a search for every object failed");
    CK_OBJECT_HANDLE found[16];
    CK_ULONG count = 0;
    // With 20 objects the rounds give 16, 4 and then 0, which ends the loop.
    while (p11->C_FindObjects(session, found, 16, &count) == CKR_OK && count > 0)
        all.insert(all.end(), found, found + count);
    // A session holds one search at a time, so the next C_FindObjectsInit would fail without this.
    p11->C_FindObjectsFinal(session);
    return all;
}

void FuzzToken::DestroyAllObjects() const
{
    for (CK_OBJECT_HANDLE object : AllObjects())
        p11->C_DestroyObject(session, object);
}

}  // namespace fuzz
