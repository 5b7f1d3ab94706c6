// A PKCS#11 client that ends the way many programs do: it logs in, starts
// four threads that sign in a loop on sessions of their own, writes a line
// to its (buffered) standard output and calls exit(0) while they are inside
// C_Sign, never calling C_Finalize.
//
//   token_exiting_client MODULE PIN DELAY_MS
//
// The token's folder is VEXOTOKEN_DIR; its first token holds a private RSA
// key. The client waits until every thread has signed once, then DELAY_MS
// more. It answers 2 when it could not start signing at all; whatever else
// it ends with is the process's own doing.
#include "tvl_pkcs11.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 4;

CK_FUNCTION_LIST* p11 = nullptr;
CK_SLOT_ID slot = 0;
std::atomic<int> threadsSigning{0};
std::atomic<long> signatures{0};

[[noreturn]] void fail(const char* what, CK_RV rv) {
    std::fprintf(stderr, "%s: 0x%lx\n", what, rv);
    std::_Exit(2);
}

CK_SESSION_HANDLE openSession() {
    CK_SESSION_HANDLE session = 0;
    if (const CK_RV rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session); rv != CKR_OK)
        fail("C_OpenSession", rv);
    return session;
}

CK_OBJECT_HANDLE privateKey(CK_SESSION_HANDLE session) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE wanted{CKA_CLASS, &keyClass, sizeof keyClass};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    if (p11->C_FindObjectsInit(session, &wanted, 1) != CKR_OK || p11->C_FindObjects(session, &key, 1, &found) != CKR_OK ||
        p11->C_FindObjectsFinal(session) != CKR_OK || found != 1)
        fail("no private key", found);
    return key;
}

void signForEver() {
    const CK_SESSION_HANDLE session = openSession();
    const CK_OBJECT_HANDLE key = privateKey(session);
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE data[] = "signed while the process ends";
    std::vector<CK_BYTE> signature(512);
    for (bool first = true;; first = false) {
        CK_ULONG length = signature.size();
        if (const CK_RV rv = p11->C_SignInit(session, &mechanism, key); rv != CKR_OK)
            fail("C_SignInit", rv);
        if (const CK_RV rv = p11->C_Sign(session, data, sizeof data - 1, signature.data(), &length); rv != CKR_OK)
            fail("C_Sign", rv);
        ++signatures;
        if (first)
            ++threadsSigning;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE PIN DELAY_MS\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto getList = module ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList")) : nullptr;
    if (getList == nullptr || getList(&p11) != CKR_OK) fail("no function list", 0);
    if (const CK_RV rv = p11->C_Initialize(nullptr); rv != CKR_OK) fail("C_Initialize", rv);
    CK_ULONG count = 1;
    if (const CK_RV rv = p11->C_GetSlotList(CK_TRUE, &slot, &count); rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL)
        fail("C_GetSlotList", rv);
    // The login is the process's: every session of the slot shares it, and
    // the session that made it stays open.
    const CK_SESSION_HANDLE loginSession = openSession();
    std::string pin = argv[2];
    if (const CK_RV rv = p11->C_Login(loginSession, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
        rv != CKR_OK)
        fail("C_Login", rv);

    for (int i = 0; i < kThreads; ++i) std::thread(signForEver).detach();
    while (threadsSigning < kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
    // Buffered: written only if the exit gets as far as flushing it.
    std::printf("ending after %ld signatures\n", signatures.load());
    std::exit(0);
}
