// A host of the provider that ends the way many programs do: its main
// thread writes a line to its (buffered) standard output and ends the
// process (exit(0), or main returning) while other threads are still at
// work with the provider.
//
//   ksp_exiting_host PROVIDER calls DELAY_MS
//     Logs in to the token itself (the PKCS#11 library the provider loads,
//     TOVRIK_PKCS11_MODULE, so the provider shares the login and shows no
//     window), then four threads loop over SignHash, EnumKeys, ExportKey and
//     Encrypt, each on a provider handle of its own. The main thread waits
//     until each has done its work once, then DELAY_MS more, and exits.
//   ksp_exiting_host PROVIDER first-window DELAY_US
//     A worker signs with no login and no cached PIN, so the provider shows
//     the process's first PIN window (starting the toolkit); the main thread
//     exits DELAY_US after it started the worker.
//   ksp_exiting_host PROVIDER asking DELAY_US
//     Two threads each open the provider and the key and then sign, with no
//     login and no cached PIN: each is about to ask for the process's first
//     PIN window. The main thread exits DELAY_US after both are about to.
//     At its end the process writes what each signature answered.
//   ksp_exiting_host PROVIDER pool enum|sign
//     A pool of four workers, made before the provider is loaded (a static
//     object, as hosts have), loops over EnumKeys, or over SignHash after a
//     login made through the token; main returns once each worker has been
//     through its entry once. The pool's destructor, which the exit runs
//     after the provider's exit handlers, stops its workers and joins them,
//     and writes what a worker's entry answered after its first failed one.
//
// The token's first slot holds an RSA key pair whose identifier reads "Key1"
// and whose User PIN is TOVRIK_TEST_PIN; the provider is registered. The
// host answers 2 when it could not get as far as the exit; whatever else it
// ends with is the process's own doing. Once the process has begun to end,
// the provider refuses the entries of other threads: a worker that meets
// such a refusal stops quietly.
//
// A thread that used OpenSSL (the provider's work does) and ends after
// OpenSSL's own clean-up has run at exit leaves OpenSSL's state for that
// thread (its error queue, its random generators) behind: the clean-up
// forgets the thread-local keys it would free that state through. So the
// workers here never end, but in the pool, whose destructor must join them;
// there the sanitizers' leak check is left out (__lsan_is_turned_off).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cng.h"
#include "tvl_pkcs11.h"

namespace {

using Table = NCRYPT_KEY_STORAGE_FUNCTION_TABLE;

const char16_t *const kProviderName = u"Tarvello KSP v1.0";
const char16_t *const kKeyName = u"Key1";
constexpr int kWorkers = 4;

const Table *table = nullptr;
std::atomic<int> workersUnderWay{0};
// Every handle the host opens, as a host keeps them in its own tables: once
// the process has begun to end, the provider refuses to free them (a free
// is an entry like any other), and the process takes them back as it ends.
std::atomic<uintptr_t> opened[32];
std::atomic<int> openedCount{0};

template <class Handle> Handle Kept(Handle handle) {
    opened[openedCount++ % 32] = handle;
    return handle;
}
// Set by the main thread just before it ends the process.
std::atomic<bool> ending{false};
bool poolMode = false;

[[noreturn]] void WaitForTheEnd() {
    for (;;)
        pause();
}

[[noreturn]] void Fail(const char *what, long code) {
    std::fprintf(stderr, "%s: 0x%lx\n", what, code);
    std::_Exit(2);
}

// A worker whose entry failed once the process had begun to end waits for
// the end; before that, a failure is the host's own.
void Check(const char *what, SECURITY_STATUS status) {
    if (status == 0)
        return;
    if (ending)
        WaitForTheEnd();
    Fail(what, static_cast<unsigned long>(static_cast<uint32_t>(status)));
}

NCRYPT_PROV_HANDLE OpenProvider() {
    NCRYPT_PROV_HANDLE provider = 0;
    Check("OpenProvider", table->OpenProvider(&provider, kProviderName, 0));
    return Kept(provider);
}

NCRYPT_KEY_HANDLE OpenKey(NCRYPT_PROV_HANDLE provider) {
    NCRYPT_KEY_HANDLE key = 0;
    Check("OpenKey", table->OpenKey(provider, &key, kKeyName, AT_SIGNATURE, 0));
    return Kept(key);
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

void WaitUntilEveryWorkerIsUnderWay(int workers) {
    while (workersUnderWay < workers)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void WhileCallsAreUnderWay(int delayMs) {
    LogInThroughTheToken();
    for (int which = 0; which < kWorkers; ++which)
        std::thread(CallForEver, which).detach();
    WaitUntilEveryWorkerIsUnderWay(kWorkers);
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
        WaitForTheEnd();
    }).detach();
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
}

// What each signer of `asking` got; 1 while its signature has not answered.
constexpr int kSigners = 2;
std::atomic<SECURITY_STATUS> signed_[kSigners] = {1, 1};

// Registered before the provider is loaded, so that it runs once the
// provider's own exit handlers have: a signature under way has answered by
// then, and one refused at its entry answers at once.
void WriteWhatTheSignersGot() {
    for (int waited = 0; (signed_[0] == 1 || signed_[1] == 1) && waited < 10000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < kSigners; ++i) {
        const SECURITY_STATUS status = signed_[i];
        if (status == 1)
            std::printf("signer %d: no answer\n", i);
        else
            std::printf("signer %d: 0x%08x\n", i, static_cast<uint32_t>(status));
    }
}

void WhileTwoThreadsAreAboutToAsk(int delayUs) {
    for (int i = 0; i < kSigners; ++i)
        std::thread([i] {
            const NCRYPT_PROV_HANDLE provider = OpenProvider();
            const NCRYPT_KEY_HANDLE key = OpenKey(provider);
            ++workersUnderWay;
            signed_[i] = SignOnce(provider, key);
            WaitForTheEnd();
        }).detach();
    WaitUntilEveryWorkerIsUnderWay(kSigners);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
}

// A thread pool as hosts have them: its destructor stops its workers and
// joins them.
class Pool {
public:
    void Start(int workers, const std::function<void()> &job) {
        for (int i = 0; i < workers; ++i)
            threads_.emplace_back(job);
    }
    ~Pool() {
        if (threads_.empty())
            return; // another mode
        // The provider's exit handlers have run: every worker's entries fail
        // from now on, and the first to fail makes one entry more.
        for (int waited = 0; entryAfterFailure == 0 && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopping = true;
        for (std::thread &thread : threads_)
            thread.join();
        std::printf("the pool joined its workers; the entry after the first failed one answered 0x%08x\n",
                    static_cast<uint32_t>(entryAfterFailure.load()));
    }
    std::atomic<bool> stopping{false};
    std::atomic<bool> failedOnce{false};
    std::atomic<SECURITY_STATUS> entryAfterFailure{0};

private:
    std::vector<std::thread> threads_;
};

// Made before main, so before the provider is loaded: destroyed after the
// provider's exit handlers have run.
Pool pool;

void PoolWorker(bool sign) {
    const NCRYPT_PROV_HANDLE provider = OpenProvider();
    const NCRYPT_KEY_HANDLE key = sign ? OpenKey(provider) : 0;
    const auto entry = [&] { return sign ? SignOnce(provider, key) : EnumerateOnce(provider); };
    for (bool first = true; !pool.stopping; first = false) {
        if (const SECURITY_STATUS status = entry(); status != 0) {
            if (!ending)
                Fail(sign ? "SignHash" : "EnumKeys", static_cast<unsigned long>(static_cast<uint32_t>(status)));
            if (!pool.failedOnce.exchange(true))
                pool.entryAfterFailure = entry();
        }
        if (first)
            ++workersUnderWay;
    }
    // Refused too once the process ends; the process takes them back.
    if (key != 0)
        table->FreeKey(provider, key);
    table->FreeProvider(provider);
}

void WhileThePoolWorks(bool sign) {
    if (sign)
        LogInThroughTheToken();
    pool.Start(kWorkers, [sign] { PoolWorker(sign); });
    WaitUntilEveryWorkerIsUnderWay(kWorkers);
}

} // namespace

#if defined(TOVRIK_SANITIZED_BUILD)
extern "C" int __lsan_is_turned_off() { return poolMode ? 1 : 0; }
#endif

int main(int argc, char **argv) {
    const std::string mode = argc == 4 ? argv[2] : "";
    const std::string argument = argc == 4 ? argv[3] : "";
    if (mode != "calls" && mode != "first-window" && mode != "asking" &&
        !(mode == "pool" && (argument == "enum" || argument == "sign"))) {
        std::fprintf(stderr,
                     "usage: %s PROVIDER calls DELAY_MS | first-window DELAY_US | asking DELAY_US | "
                     "pool enum|sign\n",
                     argv[0]);
        return 2;
    }
    if (mode == "asking")
        std::atexit(&WriteWhatTheSignersGot);
    poolMode = mode == "pool";
    void *provider = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto getInterface =
        provider ? reinterpret_cast<GetKeyStorageInterfaceFn>(dlsym(provider, "GetKeyStorageInterface")) : nullptr;
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE *functions = nullptr;
    if (getInterface == nullptr || getInterface(kProviderName, &functions, 0) != 0)
        Fail("no provider", 0);
    table = functions;

    if (mode == "calls")
        WhileCallsAreUnderWay(std::atoi(argument.c_str()));
    else if (mode == "first-window")
        WhileTheFirstWindowComes(std::atoi(argument.c_str()));
    else if (mode == "asking")
        WhileTwoThreadsAreAboutToAsk(std::atoi(argument.c_str()));
    else
        WhileThePoolWorks(argument == "sign");
    // Buffered: written only if the exit gets as far as flushing it.
    std::printf("ending with the provider at work\n");
    ending = true;
    if (mode == "pool")
        return 0; // main returns: the exit runs the pool's destructor
    std::exit(0);
}
