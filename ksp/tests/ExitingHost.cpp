// A host of the provider that ends the way many programs do: its main
// thread writes a line to its (buffered) standard output and calls exit(0)
// while other threads are still inside the provider.
//
//   ksp_exiting_host PROVIDER calls DELAY_MS
//     Logs in to the token itself (the PKCS#11 library the provider loads,
//     TOVRIK_PKCS11_MODULE, so the provider shares the login and shows no
//     window), then four threads loop over SignHash, EnumKeys, ExportKey and
//     Encrypt, each on a provider handle of its own. The main thread waits
//     until each has done its work once, then DELAY_MS more.
//   ksp_exiting_host PROVIDER first-window DELAY_US
//     A worker signs with no login and no cached PIN, so the provider shows
//     the process's first PIN window (starting the toolkit); the main thread
//     ends DELAY_US after it started the worker.
//
// The token's first slot holds an RSA key pair whose identifier reads "Key1"
// and whose User PIN is TOVRIK_TEST_PIN; the provider is registered. The
// host answers 2 when it could not get as far as the exit; whatever else it
// ends with is the process's own doing.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <thread>

#include "cng.h"
#include "tvl_pkcs11.h"

namespace {

using Table = NCRYPT_KEY_STORAGE_FUNCTION_TABLE;

const char16_t *const kProviderName = u"Tarvello KSP v1.0";
const char16_t *const kKeyName = u"Key1";
constexpr int kWorkers = 4;

const Table *table = nullptr;
std::atomic<int> workersUnderWay{0};

[[noreturn]] void Fail(const char *what, long code) {
    std::fprintf(stderr, "%s: 0x%lx\n", what, code);
    std::_Exit(2);
}

void Check(const char *what, SECURITY_STATUS status) {
    if (status != 0)
        Fail(what, static_cast<unsigned long>(static_cast<uint32_t>(status)));
}

NCRYPT_PROV_HANDLE OpenProvider() {
    NCRYPT_PROV_HANDLE provider = 0;
    Check("OpenProvider", table->OpenProvider(&provider, kProviderName, 0));
    return provider;
}

NCRYPT_KEY_HANDLE OpenKey(NCRYPT_PROV_HANDLE provider) {
    NCRYPT_KEY_HANDLE key = 0;
    Check("OpenKey", table->OpenKey(provider, &key, kKeyName, AT_SIGNATURE, 0));
    return key;
}

SECURITY_STATUS SignOnce(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key) {
    BYTE hash[32] = {1, 2, 3};
    BYTE signature[512];
    DWORD size = 0;
    return table->SignHash(provider, key, nullptr, hash, sizeof hash, signature, sizeof signature, &size, 0);
}

SECURITY_STATUS EnumerateOnce(NCRYPT_PROV_HANDLE provider) {
    void *state = nullptr;
    NCryptKeyName *name = nullptr;
    SECURITY_STATUS status = 0;
    while ((status = table->EnumKeys(provider, nullptr, &name, &state, 0)) == 0)
        table->FreeBuffer(name);
    if (state != nullptr)
        table->FreeBuffer(state);
    return status == NTE_NO_MORE_ITEMS ? 0 : status;
}

SECURITY_STATUS ExportOnce(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key) {
    BYTE blob[1024];
    DWORD size = 0;
    return table->ExportKey(provider, key, 0, u"RSAPUBLICBLOB", nullptr, blob, sizeof blob, &size, 0);
}

SECURITY_STATUS EncryptOnce(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key) {
    BYTE secret[16] = {7};
    BYTE sealed[512];
    DWORD size = 0;
    return table->Encrypt(provider, key, secret, sizeof secret, nullptr, sealed, sizeof sealed, &size,
                          NCRYPT_PAD_PKCS1_FLAG);
}

// One worker of `calls`: its own provider handle and key, one entry for ever.
void CallForEver(int which) {
    const NCRYPT_PROV_HANDLE provider = OpenProvider();
    const NCRYPT_KEY_HANDLE key = which == 1 ? 0 : OpenKey(provider);
    for (bool first = true;; first = false) {
        switch (which) {
        case 0: Check("SignHash", SignOnce(provider, key)); break;
        case 1: Check("EnumKeys", EnumerateOnce(provider)); break;
        case 2: Check("ExportKey", ExportOnce(provider, key)); break;
        default: Check("Encrypt", EncryptOnce(provider, key)); break;
        }
        if (first)
            ++workersUnderWay;
    }
}

// The process's login, made through the token library the provider shares:
// its session stays open, so the login stays.
void LogInThroughTheToken() {
    const char *module = std::getenv("TOVRIK_PKCS11_MODULE");
    const char *pinText = std::getenv("TOVRIK_TEST_PIN");
    void *library = module != nullptr ? dlopen(module, RTLD_NOW | RTLD_LOCAL) : nullptr;
    auto getList = library ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST *p11 = nullptr;
    if (getList == nullptr || pinText == nullptr || getList(&p11) != CKR_OK)
        Fail("no token library or PIN", 0);
    if (const CK_RV rv = p11->C_Initialize(nullptr); rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        Fail("C_Initialize", static_cast<long>(rv));
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    CK_SESSION_HANDLE session = 0;
    std::string pin = pinText;
    if (p11->C_GetSlotList(CK_TRUE, &slot, &count) != CKR_OK || count == 0 ||
        p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
        Fail("no session", 0);
    if (const CK_RV rv = p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR *>(pin.data()), pin.size());
        rv != CKR_OK)
        Fail("C_Login", static_cast<long>(rv));
}

void WhileCallsAreUnderWay(int delayMs) {
    LogInThroughTheToken();
    for (int which = 0; which < kWorkers; ++which)
        std::thread(CallForEver, which).detach();
    while (workersUnderWay < kWorkers)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
}

void WhileTheFirstWindowComes(int delayUs) {
    const NCRYPT_PROV_HANDLE provider = OpenProvider();
    const NCRYPT_KEY_HANDLE key = OpenKey(provider);
    // No one answers the window: the signature ends with the process, the
    // window closed as its close box would close it.
    std::thread([provider, key] {
        SignOnce(provider, key);
        table->FreeKey(provider, key);
        table->FreeProvider(provider);
    }).detach();
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc == 4 ? argv[2] : "";
    if (mode != "calls" && mode != "first-window") {
        std::fprintf(stderr, "usage: %s PROVIDER calls DELAY_MS | first-window DELAY_US\n", argv[0]);
        return 2;
    }
    void *provider = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto getInterface =
        provider ? reinterpret_cast<GetKeyStorageInterfaceFn>(dlsym(provider, "GetKeyStorageInterface")) : nullptr;
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE *functions = nullptr;
    if (getInterface == nullptr || getInterface(kProviderName, &functions, 0) != 0)
        Fail("no provider", 0);
    table = functions;

    if (mode == "calls")
        WhileCallsAreUnderWay(std::atoi(argv[3]));
    else
        WhileTheFirstWindowComes(std::atoi(argv[3]));
    // Buffered: written only if the exit gets as far as flushing it.
    std::printf("ending with the provider at work\n");
    std::exit(0);
}
