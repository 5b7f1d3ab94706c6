// A PKCS#11 client that ends the way many programs do: it logs in, starts
// four threads that work in a loop on sessions of their own, writes a line
// to its (buffered) standard output and calls exit(0) while they are inside
// the token's calls, never calling C_Finalize.
//
//   token_exiting_client MODULE PIN sign DELAY_MS
//     The threads sign. The client exits DELAY_MS after each has signed once.
//   token_exiting_client MODULE PIN create-while-locked DELAY_MS
//     The threads create token objects. Once each has created one, another
//     process (a child of the client's, stopped, that ends with it) takes the
//     token folder's lock for good; the client exits DELAY_MS later, its
//     threads waiting for that lock.
//
// An exit handler registered before the module is loaded, and so run after
// the module's own, writes what the exiting thread's own call then answers
// and what the other threads' calls answered once the exit had begun.
//
// The token's folder is VEXOTOKEN_DIR; its first token holds a private RSA
// key. The client answers 2 when it could not start its work at all;
// whatever else it ends with is the process's own doing.
#include "tvl_pkcs11.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kThreads = 4;
// What a thread's call has not yet answered.
constexpr CK_RV kNoAnswer = ~CK_RV(0);

CK_FUNCTION_LIST* p11 = nullptr;
CK_SLOT_ID slot = 0;
std::atomic<int> threadsUnderWay{0};
std::atomic<long> rounds{0};
// Set by the main thread just before it exits.
std::atomic<bool> ending{false};
// Another thread's first failed call once the exit had begun, and the call
// it made after that one.
std::atomic<CK_RV> firstFailure{kNoAnswer}, callAfterIt{kNoAnswer};

[[noreturn]] void fail(const char* what, CK_RV rv) {
    std::fprintf(stderr, "%s: 0x%lx\n", what, rv);
    std::_Exit(2);
}

// A call of a worker failed: before the exit that is the client's own
// failure; after it, the worker makes one call more, keeps both answers (the
// first worker to get there) and waits for the process to end.
void failed(const char* what, CK_RV rv) {
    if (!ending) fail(what, rv);
    CK_RV none = kNoAnswer;
    if (firstFailure.compare_exchange_strong(none, rv)) {
        CK_INFO info{};
        callAfterIt = p11->C_GetInfo(&info);
    }
    for (;;) pause();
}

void check(const char* what, CK_RV rv) {
    if (rv != CKR_OK) failed(what, rv);
}

CK_SESSION_HANDLE openSession() {
    CK_SESSION_HANDLE session = 0;
    if (const CK_RV rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        rv != CKR_OK)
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
        check("C_SignInit", p11->C_SignInit(session, &mechanism, key));
        check("C_Sign", p11->C_Sign(session, data, sizeof data - 1, signature.data(), &length));
        ++rounds;
        if (first) ++threadsUnderWay;
    }
}

// Each object is a token object: every creation changes the token's folder
// under its lock.
void createForEver() {
    const CK_SESSION_HANDLE session = openSession();
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_BYTE value[] = "made while the process ends";
    CK_ATTRIBUTE attributes[] = {
        {CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &yes, sizeof yes}, {CKA_VALUE, value, sizeof value - 1}};
    for (bool first = true;; first = false) {
        CK_OBJECT_HANDLE object = 0;
        check("C_CreateObject", p11->C_CreateObject(session, attributes, 3, &object));
        check("C_DestroyObject", p11->C_DestroyObject(session, object));
        ++rounds;
        if (first) ++threadsUnderWay;
    }
}

// Another process takes the token folder's lock and keeps it: a child that
// stops once it holds it, and is ended with the client. Returns once the
// lock is held.
void lockTheFolderInAnotherProcess() {
    const char* folder = std::getenv("VEXOTOKEN_DIR");
    int held[2];
    if (folder == nullptr || pipe(held) != 0) fail("no folder or pipe", 0);
    const std::string lockFile = std::string(folder) + "/state.lock";
    const pid_t client = getpid();
    const pid_t holder = fork();
    if (holder < 0) fail("fork", 0);
    if (holder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != client) _exit(0);
        const int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        const char yes = 1;
        if (write(held[1], &yes, 1) != 1) _exit(1);
        for (;;) raise(SIGSTOP);
    }
    close(held[1]);
    char yes = 0;
    if (read(held[0], &yes, 1) != 1) fail("the lock was not taken", 0);
    close(held[0]);
}

// Runs after the module's exit handlers (registered before the module was
// loaded): the exiting thread goes on calling, other threads are refused.
void writeWhatTheCallsAnswered() {
    CK_INFO info{};
    std::printf("the exiting thread's own call answered 0x%lx\n", p11->C_GetInfo(&info));
    // Every worker is past its first call, so each fails once the exit has
    // begun; the first to fail makes one call more.
    for (int waited = 0; callAfterIt == kNoAnswer && waited < 10000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("another thread's first failed call answered 0x%lx, and its next call 0x%lx\n", firstFailure.load(),
                callAfterIt.load());
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 5 ? argv[3] : "";
    if (mode != "sign" && mode != "create-while-locked") {
        std::fprintf(stderr, "usage: %s MODULE PIN sign|create-while-locked DELAY_MS\n", argv[0]);
        return 2;
    }
    std::atexit(writeWhatTheCallsAnswered);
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

    const bool sign = mode == "sign";
    for (int i = 0; i < kThreads; ++i) std::thread(sign ? signForEver : createForEver).detach();
    while (threadsUnderWay < kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!sign) lockTheFolderInAnotherProcess();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[4])));
    // Buffered: written only if the exit gets as far as flushing it.
    std::printf("ending after %ld rounds\n", rounds.load());
    ending = true;
    std::exit(0);
}
