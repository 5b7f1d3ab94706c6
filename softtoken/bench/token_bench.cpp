// Prints, for our module and for SoftHSM2 (the reference token) in the same
// run: RSA-2048 signatures per second through C_Sign with 1, 4 and 8 threads
// (one session each) and their ratio; our single-thread rate against
// OpenSSL's own signing rate in this process; how long C_GetSlotList takes
// while another thread generates a 4096-bit key; what one C_GetSlotList poll
// costs when nothing changed; and how fast our token changes, and how long
// one change may wait for the folder's lock, while one or three processes
// change it at once. Figures only: nothing here passes or fails on speed.
#include "tvl_pkcs11.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kReferenceModule = "/usr/lib/softhsm/libsofthsm2.so";
// The 1 has to stay in this list: main takes its single-thread rate for the OpenSSL ratio from
// that pass, and without it the ratio would print as 0.
constexpr int kThreadCounts[] = {1, 4, 8};

// One loaded module and the handles the measurements share. load fills f; prepare fills the rest
// and needs f set. The session stays open for the whole run because the key pair is made without
// CKA_TOKEN, and such session objects vanish when the session that created them closes.
struct Token {
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE privateKey = 0;
};

// Turns a return value into a bool so that calls can be chained with && and stop at the first
// failure, which is named on stderr in hex: CKR_PIN_INCORRECT (0xA0) prints as 0x000000A0.
bool check(CK_RV rv, const char* what) {
    if (rv == CKR_OK) return true;
    std::fprintf(stderr, "bench: %s failed: 0x%08lX\n", what, rv);
    return false;
}

bool load(const std::string& path, Token& token) {
    // RTLD_LOCAL keeps the two modules' identically named C_ functions out of each other's symbol
    // lookup. The handle is not closed after success, since token.f points into the loaded module.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "bench: cannot load %s: %s\n", path.c_str(), dlerror());
        return false;
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK; // both modules are called from several threads
    return getList && check(getList(&token.f), "C_GetFunctionList") && check(token.f->C_Initialize(&args), "C_Initialize");
}

// Generates on token.session, which must be open and logged in as the user because the private key
// is CKA_PRIVATE. The caller's privateKey receives the handle; the public key's handle is dropped.
CK_RV generatePair(Token& token, CK_ULONG bits, CK_OBJECT_HANDLE& privateKey) {
    CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    // Big-endian bytes, as PKCS#11 wants for big integers: 1 * 65536 + 0 * 256 + 1 = 65537.
    CK_BYTE exponent[] = {1, 0, 1};
    CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits},
                                     {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
                                     {CKA_VERIFY, &yes, 1}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}, {CKA_PRIVATE, &yes, 1}};
    CK_OBJECT_HANDLE publicKey = 0;
    return token.f->C_GenerateKeyPair(token.session, &generate, publicTemplate, 3, privateTemplate, 2, &publicKey,
                                      &privateKey);
}

// Initializes the first token, logs the user in and makes an RSA-2048 pair.
bool prepare(Token& token) {
    CK_FUNCTION_LIST& f = *token.f;
    CK_SLOT_ID slots[16];
    // In and out parameter: the room in slots on the way in, the number of slots found on the way
    // out. That is why it is set to 16 again before the second call.
    CK_ULONG count = 16;
    if (!check(f.C_GetSlotList(CK_TRUE, slots, &count), "C_GetSlotList") || count == 0) return false;
    CK_UTF8CHAR label[32];
    // A token label is 32 bytes padded with blanks and has no terminating zero, so the whole field
    // can be compared with memcmp further down.
    std::memset(label, ' ', sizeof label);
    std::memcpy(label, "bench", 5);
    CK_UTF8CHAR soPin[] = "12345678", userPin[] = "1234";
    if (!check(f.C_InitToken(slots[0], soPin, 8, label), "C_InitToken")) return false;
    // Some tokens move an initialized token to a new slot: look again.
    count = 16;
    if (!check(f.C_GetSlotList(CK_TRUE, slots, &count), "C_GetSlotList")) return false;
    // Fallback when no slot reports our label; otherwise the last slot that matches wins.
    token.slot = slots[0];
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        if (f.C_GetTokenInfo(slots[i], &info) == CKR_OK && !std::memcmp(info.label, label, 32)) token.slot = slots[i];
    }
    // The order matters: C_InitPIN needs the security officer logged in on a read/write session,
    // and the officer must log out before the user can log in. The login covers all of this
    // process's sessions on the token, so worker threads that open their own sessions need none.
    return check(f.C_OpenSession(token.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &token.session),
                 "C_OpenSession") &&
           check(f.C_Login(token.session, CKU_SO, soPin, 8), "C_Login SO") &&
           check(f.C_InitPIN(token.session, userPin, 4), "C_InitPIN") && check(f.C_Logout(token.session), "C_Logout") &&
           check(f.C_Login(token.session, CKU_USER, userPin, 4), "C_Login") &&
           check(generatePair(token, 2048, token.privateKey), "C_GenerateKeyPair");
}

// Signatures per second over all threads, each signing on its own session.
double signaturesPerSecond(Token& token, int threads, double seconds) {
    CK_FUNCTION_LIST& f = *token.f;
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    // One deadline for all threads, fixed before any starts, so time spent starting threads and
    // opening sessions counts against the rate.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            CK_SESSION_HANDLE session = 0;
            if (!check(f.C_OpenSession(token.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), "C_OpenSession")) {
                // Shared by all workers: one failure stops the others at their next loop check,
                // and the function then returns 0 rather than a rate from a partial run.
                failed = true;
                return;
            }
            CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
            CK_BYTE data[64] = {1, 2, 3}, signature[512];
            while (Clock::now() < end && !failed) {
                // C_Sign overwrites length with the signature's size (256 bytes for a 2048-bit
                // key), so the full buffer size is given again each round.
                CK_ULONG length = sizeof signature;
                if (!check(f.C_SignInit(session, &mechanism, token.privateKey), "C_SignInit") ||
                    !check(f.C_Sign(session, data, sizeof data, signature, &length), "C_Sign")) {
                    failed = true;
                    break;
                }
                ++done;
            }
            f.C_CloseSession(session);
        });
    for (auto& worker : workers) worker.join();
    if (failed) return 0;
    // Divides by the time actually elapsed after the join, not by the requested seconds, because a
    // signature begun before the deadline may end after it: 6000 signatures in 3.002 s give 1998.7
    // per second.
    return done / std::chrono::duration<double>(Clock::now() - start).count();
}

// OpenSSL signing on its own, in this process, with a key of the same size.
double opensslSignaturesPerSecond(double seconds) {
    // Made before the clock starts, so key generation does not lower the rate.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) return 0;
    unsigned char data[64] = {1, 2, 3}, signature[512];
    long done = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        // A fresh context and init for each signature, matching the C_SignInit and C_Sign pair
        // that the module's loop pays for every time.
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        size_t length = sizeof signature;
        const bool ok = md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                        EVP_DigestSign(md, signature, &length, data, sizeof data) == 1;
        EVP_MD_CTX_free(md);
        if (!ok) break;
        ++done;
    }
    EVP_PKEY_free(key);
    return done / std::chrono::duration<double>(Clock::now() - start).count();
}

// Latencies are in microseconds and the generation time in seconds. All stay 0 until measured, so
// a run without a single poll prints zeros.
struct PollFigures {
    long polls = 0;
    double medianUs = 0, worstUs = 0, generationS = 0;
};

// C_GetSlotList answered again and again while another thread generates a
// 4096-bit key on the token.
PollFigures pollsDuringGeneration(Token& token) {
    PollFigures figures;
    std::atomic<bool> generating{true};
    const auto start = Clock::now();
    std::thread generator([&] {
        CK_OBJECT_HANDLE privateKey = 0;
        check(generatePair(token, 4096, privateKey), "C_GenerateKeyPair 4096");
        // Written by the generator thread before it clears the flag, and read by the caller only
        // after the join, so this plain double needs no lock.
        figures.generationS = std::chrono::duration<double>(Clock::now() - start).count();
        // Cleared whether or not the generation succeeded; otherwise the polling loop would never
        // end.
        generating = false;
    });
    std::vector<double> latencies;
    while (generating) {
        const auto before = Clock::now();
        CK_ULONG count = 0;
        // A null list asks for the number of slots only, so no buffer is needed. The 200 us sleep
        // comes after the latency is taken and is not part of it.
        token.f->C_GetSlotList(CK_TRUE, nullptr, &count);
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // a poller, not a spinner
    }
    generator.join();
    if (latencies.empty()) return figures;
    std::sort(latencies.begin(), latencies.end());
    figures.polls = long(latencies.size());
    // With an even number of samples this is the upper of the two middle ones: for 4 samples,
    // index 2.
    figures.medianUs = latencies[latencies.size() / 2];
    figures.worstUs = latencies.back();
    return figures;
}

// Average cost of one poll, without pauses. The clock is read only around the whole loop, so its
// own cost hardly shows: 40 ms over 20000 polls is 2 us each.
double pollMicroseconds(Token& token, int polls) {
    const auto start = Clock::now();
    for (int i = 0; i < polls; ++i) {
        CK_ULONG count = 0;
        token.f->C_GetSlotList(CK_TRUE, nullptr, &count);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / polls;
}

// Sent as raw bytes through a pipe from child to parent, so it must stay trivially copyable: no
// strings, vectors or pointers.
struct ChangeFigures {
    long changes = 0;
    double worstMs = 0;
};

// One process of its own, forked from the bench (which then has no other
// thread), creating and destroying a public data object on the token.
ChangeFigures changesOfOneProcess(Token& token, double seconds) {
    ChangeFigures figures;
    CK_FUNCTION_LIST& f = *token.f;
    CK_SESSION_HANDLE session = 0;
    // PKCS#11 has a forked child initialize the library for itself; sessions opened by the parent
    // are not its own. Hence also the new session here instead of token.session.
    if (!check(f.C_Initialize(nullptr), "C_Initialize in a child") ||
        !check(f.C_OpenSession(token.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
               "C_OpenSession in a child"))
        return figures;
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_BYTE value[] = "bench";
    // CKA_TOKEN makes this a stored token object rather than a session object. The value's length
    // leaves out the terminating zero.
    CK_ATTRIBUTE attributes[] = {
        {CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &yes, 1}, {CKA_VALUE, value, sizeof value - 1}};
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    // The deadline is checked between pairs, so an object that was created is also destroyed
    // before the loop ends normally. Each pair counts as two changes, timed separately. On an
    // error the figures gathered so far are returned.
    while (Clock::now() < end) {
        CK_OBJECT_HANDLE object = 0;
        for (int step = 0; step < 2; ++step) {
            const auto before = Clock::now();
            const CK_RV rv = step == 0 ? f.C_CreateObject(session, attributes, 3, &object)
                                       : f.C_DestroyObject(session, object);
            if (!check(rv, step == 0 ? "C_CreateObject" : "C_DestroyObject")) return figures;
            ++figures.changes;
            figures.worstMs =
                std::max(figures.worstMs, std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        }
    }
    return figures;
}

// `processes` processes change the token at once; every change waits for the
// folder's lock while another holds it.
void printChangesFromProcesses(Token& token, int processes, double seconds) {
    int results[2];
    if (pipe(results) != 0) return;
    // Empties the stdio buffers first, so that no child inherits a copy of output still waiting to
    // be printed.
    std::fflush(nullptr);
    for (int i = 0; i < processes; ++i)
        if (fork() == 0) {
            const ChangeFigures figures = changesOfOneProcess(token, seconds);
            const bool written = write(results[1], &figures, sizeof figures) == sizeof figures;
            // Leaves without running the parent's exit handlers or static destructors in the
            // child.
            _exit(written ? 0 : 1);
        }
    // The parent must drop its own write end, or read would wait forever if a child died without
    // reporting; with it closed, read returns 0 once all children are gone.
    close(results[1]);
    ChangeFigures all, one;
    // Each record is far below PIPE_BUF, so writes from several children do not mix. Changes are
    // summed and the longest wait is the maximum: 300, 330 and 270 changes in 3 s give 300.0 per
    // second.
    for (int i = 0; i < processes && read(results[0], &one, sizeof one) == sizeof one; ++i) {
        all.changes += one.changes;
        all.worstMs = std::max(all.worstMs, one.worstMs);
    }
    close(results[0]);
    while (wait(nullptr) > 0) {
    }
    std::printf("  %9d   %15.1f   %21.1f\n", processes, all.changes / seconds, all.worstMs);
}

} // namespace

int main(int argc, char** argv) {
    // A name without a slash is looked up by dlopen on the library search path, not in the current
    // directory.
    const std::string ourModule = argc > 1 ? argv[1] : "vexopkcs11.so";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    // The process id keeps runs at the same time apart. Both tokens live under this directory, and
    // the environment variables naming their places are set before either module is loaded.
    const auto scratch = std::filesystem::temp_directory_path() / ("vexotoken-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch / "ours");
    std::filesystem::create_directories(scratch / "reference-tokens");
    setenv("VEXOTOKEN_DIR", (scratch / "ours").c_str(), 1);
    {
        // The inner scope closes the file, and so writes it out, before SoftHSM2 is initialized
        // and reads it.
        std::ofstream config(scratch / "softhsm2.conf");
        config << "directories.tokendir = " << (scratch / "reference-tokens").string() << "\nobjectstore.backend = file\n";
    }
    setenv("SOFTHSM2_CONF", (scratch / "softhsm2.conf").c_str(), 1);

    Token ours, reference;
    int status = 0;
    if (!load(ourModule, ours) || !prepare(ours)) status = 1;
    // A missing reference module costs only the comparison columns; the exit status depends on our
    // module alone.
    const bool haveReference = load(kReferenceModule, reference) && prepare(reference);
    if (status == 0) {
        std::printf("RSA-2048 C_Sign, signatures per second (one session per thread, %u cores)\n",
                    std::thread::hardware_concurrency());
        std::printf("  threads   vexopkcs11.so      SoftHSM2   ratio (goal >= 1.0)\n");
        double single = 0;
        for (int threads : kThreadCounts) {
            const double oursRate = signaturesPerSecond(ours, threads, seconds);
            if (threads == 1) single = oursRate;
            if (haveReference) {
                const double referenceRate = signaturesPerSecond(reference, threads, seconds);
                std::printf("  %7d   %13.1f   %11.1f   %5.2f\n", threads, oursRate, referenceRate,
                            referenceRate > 0 ? oursRate / referenceRate : 0.0);
            } else {
                std::printf("  %7d   %13.1f   (SoftHSM2 not available: no ratio)\n", threads, oursRate);
            }
        }
        const double opensslRate = opensslSignaturesPerSecond(seconds);
        std::printf("OpenSSL's own RSA-2048 signing in this process: %.1f signatures/s\n", opensslRate);
        std::printf("ratio single-thread C_Sign / OpenSSL:            %.2f (goal >= 0.9)\n",
                    opensslRate > 0 ? single / opensslRate : 0.0);
        const PollFigures during = pollsDuringGeneration(ours);
        std::printf("C_GetSlotList while another thread generates a 4096-bit key (%.2f s): %ld polls, "
                    "median %.1f us, worst %.1f us\n",
                    during.generationS, during.polls, during.medianUs, during.worstUs);
        std::printf("C_GetSlotList poll, nothing changed: %.2f us (goal < 50 us)\n", pollMicroseconds(ours, 20000));
        std::printf("Token objects created and destroyed by processes at once on vexopkcs11.so's token\n");
        std::printf("  processes   changes per second   longest change (ms)\n");
        // Comes after the threaded measurements, whose threads are all joined by then, because
        // fork copies only the calling thread.
        for (int processes : {1, 3}) printChangesFromProcesses(ours, processes, seconds);
    }
    // With an error code remove_all reports a failure instead of throwing, so a failed cleanup
    // does not change the exit status.
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return status;
}
