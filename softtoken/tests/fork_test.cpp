// Forked processes. A child of a process that initialized the module is not
// initialized: its calls are refused until it calls C_Initialize, and then it
// works with a lock, sessions and a login of its own. Children that guess
// PINs or write at once are counted and kept like separate programs.
#include "FolderTraps.h"
#include "StateCodec.h"
#include "TokenFixture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace softtoken::testing {
namespace {

using Report = std::function<void(CK_ULONG value)>;
// One child's part of a race: it prepares, calls `start` (which returns once
// every child is forked), races, reports what it got and answers 0.
using RaceWork = std::function<int(int child, const std::function<void()>& start, const Report& report)>;

// Forks `count` children that run `work` at once; answers every value they
// reported, in no particular order. Each child must end with 0.
std::vector<CK_ULONG> raceInChildren(int count, const RaceWork& work) {
    int results[2], gate[2];
    if (::pipe(results) != 0 || ::pipe(gate) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int child = 0; child < count; ++child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(60);
            ::close(results[0]);
            ::close(gate[1]);
            const auto start = [&] {
                char ignored = 0;
                while (::read(gate[0], &ignored, 1) < 0 && errno == EINTR) {
                }
            };
            // A record well below PIPE_BUF lands whole whoever else writes.
            const Report report = [&](CK_ULONG value) {
                [[maybe_unused]] const ssize_t written = ::write(results[1], &value, sizeof value);
            };
            ::_exit(work(child, start, report));
        }
        if (pid > 0) children.push_back(pid);
    }
    ::close(results[1]);
    ::close(gate[0]);
    ::close(gate[1]); // the gate opens: every child's start() returns
    std::vector<CK_ULONG> values;
    CK_ULONG value = 0;
    ssize_t got = 0;
    while ((got = ::read(results[0], &value, sizeof value)) == ssize_t(sizeof value) || (got < 0 && errno == EINTR))
        if (got > 0) values.push_back(value);
    ::close(results[0]);
    EXPECT_EQ(children.size(), std::size_t(count)) << "not every child was forked";
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    return values;
}

class ForkTest : public TokenTest {
protected:
    CK_ULONG objectsLabelled(CK_SESSION_HANDLE session, const std::string& label) {
        CK_ATTRIBUTE wanted{CKA_LABEL, const_cast<char*>(label.data()), label.size()};
        CK_ULONG found = 0;
        EXPECT_EQ(p11().C_FindObjectsInit(session, &wanted, 1), CKR_OK);
        EXPECT_EQ(p11().C_FindObjects(session, nullptr, 0, &found), CKR_OK);
        p11().C_FindObjectsFinal(session);
        return found;
    }

    // A 1024-bit pair that lives as long as its session.
    CK_RV generateSessionKeyPair(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& publicKey, CK_OBJECT_HANDLE& privateKey) {
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_BBOOL no = CK_FALSE;
        CK_ULONG bits = 1024;
        CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &no, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &no, 1}};
        return p11().C_GenerateKeyPair(session, &mechanism, publicTemplate, 2, privateTemplate, 1, &publicKey,
                                       &privateKey);
    }

    CK_STATE sessionState(CK_SESSION_HANDLE session) {
        CK_SESSION_INFO info{};
        EXPECT_EQ(p11().C_GetSessionInfo(session, &info), CKR_OK);
        return info.state;
    }
};

// Before its own C_Initialize the child holds nothing of its parent's: not the
// library, not the sessions, not the login. None of its calls reaches the folder.
TEST_F(ForkTest, ChildThatDidNotInitializeIsRefused) {
    const CK_SESSION_HANDLE parentSession = readyUserSession();
    const CK_SLOT_ID slot = firstTokenSlot();
    const std::string before = readFile(statePath());
    struct Call {
        const char* name;
        std::function<CK_RV()> run;
    };
    CK_BYTE pin[] = "1234";
    const std::vector<Call> calls = {
        {"C_GetInfo", [&] { CK_INFO info{}; return p11().C_GetInfo(&info); }},
        {"C_GetSlotList", [&] { CK_ULONG count = 0; return p11().C_GetSlotList(CK_TRUE, nullptr, &count); }},
        {"C_OpenSession",
         [&] {
             CK_SESSION_HANDLE session = 0;
             return p11().C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
         }},
        {"C_GetSessionInfo on the parent's session",
         [&] { CK_SESSION_INFO info{}; return p11().C_GetSessionInfo(parentSession, &info); }},
        {"C_Login on the parent's session", [&] { return p11().C_Login(parentSession, CKU_USER, pin, 4); }},
        {"C_TVL_Login on the parent's session", [&] { return tvl().C_TVL_Login(parentSession, CKU_USER, pin, 4); }},
        {"C_CreateObject on the parent's session", [&] { return createDataObject(parentSession, "child"); }},
        {"C_Finalize", [&] { return p11().C_Finalize(nullptr); }},
    };
    const int ended = runInChild([&] {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].run() != CKR_CRYPTOKI_NOT_INITIALIZED) return int(i) + 1;
        CK_FUNCTION_LIST_PTR list = nullptr;
        if (tvl().standard.C_GetFunctionList(&list) != CKR_OK || list != &p11()) return 90;
        // Its own C_Initialize then works; the parent's handles mean nothing here.
        if (p11().C_Initialize(nullptr) != CKR_OK) return 91;
        CK_SESSION_INFO info{};
        if (p11().C_GetSessionInfo(parentSession, &info) != CKR_SESSION_HANDLE_INVALID) return 92;
        return 0;
    });
    EXPECT_EQ(ended, 0) << (ended > 0 && ended <= int(calls.size()) ? calls[std::size_t(ended) - 1].name
                                                                    : "after the refused calls");
    EXPECT_EQ(readFile(statePath()), before) << "no PIN was counted, no object stored";
    EXPECT_EQ(sessionState(parentSession), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(objectsLabelled(parentSession, "child"), 0u);
}

// The child's own C_Initialize gives it its own sessions and its own login;
// the parent stays logged in and working after the child has finalized and ended.
TEST_F(ForkTest, ChildThatInitializesLogsInOnItsOwnAndTheParentWorksOn) {
    const CK_SESSION_HANDLE parentSession = readyUserSession();
    const CK_SLOT_ID slot = firstTokenSlot();
    const int ended = runInChild([&] {
        if (p11().C_Initialize(nullptr) != CKR_OK) return 1;
        CK_SESSION_HANDLE session = 0;
        if (p11().C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK)
            return 2;
        CK_SESSION_INFO info{};
        if (p11().C_GetSessionInfo(session, &info) != CKR_OK || info.state != CKS_RW_PUBLIC_SESSION)
            return 3; // the parent's login must not carry over
        if (loginUser(session) != CKR_OK) return 4;
        if (createDataObject(session, "from the child") != CKR_OK) return 5;
        return p11().C_Finalize(nullptr) == CKR_OK ? 0 : 6;
    });
    ASSERT_EQ(ended, 0);
    EXPECT_EQ(sessionState(parentSession), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(objectsLabelled(parentSession, "from the child"), 1u);
    EXPECT_EQ(createDataObject(parentSession, "from the parent"), CKR_OK);
    EXPECT_EQ(vexotoken({"add-reader", "After The Child"}).exitCode, 0) << "the folder's lock is free";
    EXPECT_EQ(slots(false).size(), 3u);
}

// Forked children guessing at once each take the folder's lock for
// themselves: no more PINs are compared than the retry limit allows, and the
// right PIN then finds the card locked. A compare is seen by its count: the
// state lands with the attempt spent before the PIN is looked at, and a guess
// refused as locked lands nothing.
TEST_F(ForkTest, ForkedGuessersNeverCompareMoreThanTheLimit) {
    constexpr int kGuessers = 14;
    constexpr CK_ULONG kNotCompared = 1000;
    const CK_SLOT_ID slot = firstTokenSlot();
    const InitSettings settings; // a limit of 3
    ASSERT_EQ(initToken(slot, settings), CKR_OK);
    const CK_SESSION_HANDLE parentSession = openSession(slot);
    const std::vector<CK_ULONG> counts = raceInChildren(kGuessers, [&](int, const auto& start, const Report& report) {
        if (p11().C_Initialize(nullptr) != CKR_OK) return 1;
        CK_SESSION_HANDLE session = 0;
        if (p11().C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK)
            return 2;
        CK_BYTE wrong[] = "4321";
        const LandedVersions landed(statePath());
        start();
        const CK_RV rv = p11().C_Login(session, CKU_USER, wrong, 4);
        if (rv != CKR_PIN_INCORRECT && rv != CKR_PIN_LOCKED) return 3;
        const std::vector<std::string> versions = landed.versions();
        State counted;
        if (versions.empty()) report(kNotCompared);
        else if (decodeState(versions.front(), counted)) report(counted.readers.front().card->user.triesLeft);
        else return 4;
        return 0;
    });
    ASSERT_EQ(counts.size(), std::size_t(kGuessers));
    std::vector<CK_ULONG> compared;
    std::copy_if(counts.begin(), counts.end(), std::back_inserter(compared),
                 [](CK_ULONG count) { return count != kNotCompared; });
    std::sort(compared.begin(), compared.end());
    EXPECT_EQ(compared, (std::vector<CK_ULONG>{0, 1, 2})) << "each compare spent an attempt of its own";
    State state;
    ASSERT_TRUE(decodeState(readFile(statePath()), state));
    EXPECT_EQ(state.readers.front().card->user.triesLeft, 0u);
    EXPECT_EQ(loginUser(parentSession, settings.userPin), CKR_PIN_LOCKED);
}

// Forked children storing objects at once lose none that was answered
// CKR_OK: a standard client in a process of its own finds every one.
TEST_F(ForkTest, ForkedWritersLoseNoAnsweredObject) {
    constexpr int kWriters = 12, kEach = 4;
    const CK_SLOT_ID slot = firstTokenSlot();
    ASSERT_EQ(initToken(slot, InitSettings{}), CKR_OK);
    const auto label = [](CK_ULONG number) {
        return "child-" + std::to_string(number / 100) + "-" + std::to_string(number % 100);
    };
    const std::vector<CK_ULONG> stored = raceInChildren(kWriters, [&](int child, const auto& start, const Report& report) {
        if (p11().C_Initialize(nullptr) != CKR_OK) return 1;
        CK_SESSION_HANDLE session = 0;
        if (p11().C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK)
            return 2;
        start();
        for (int i = 0; i < kEach; ++i) {
            const CK_ULONG number = CK_ULONG(child) * 100 + CK_ULONG(i);
            if (createDataObject(session, label(number)) == CKR_OK) report(number);
        }
        return 0;
    });
    EXPECT_EQ(stored.size(), std::size_t(kWriters * kEach)) << "a write that waits its turn succeeds";
    const ProgramResult listed =
        runProgram({"pkcs11-tool", "--module", programFolder() + "/vexopkcs11.so", "--list-objects", "--type", "data"},
                   {"VEXOTOKEN_DIR=" + folder_});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    for (const CK_ULONG number : stored)
        EXPECT_NE(listed.output.find("'" + label(number) + "'"), std::string::npos) << label(number) << " was lost";
    std::size_t objects = 0;
    for (std::size_t at = listed.output.find("Data object"); at != std::string::npos;
         at = listed.output.find("Data object", at + 1))
        ++objects;
    EXPECT_EQ(objects, stored.size());
}

// A fork from a parent whose other thread is inside the library at that
// moment: the child neither finds the library's lock held by a thread it does
// not have, nor anything half done.
TEST_F(ForkTest, ForkWhileAnotherThreadCallsTheLibrary) {
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop) {
            CK_ULONG count = 0;
            p11().C_GetSlotList(CK_TRUE, nullptr, &count);
        }
    });
    int hung = 0, failed = 0;
    for (int i = 0; i < 10; ++i) {
        const int ended = runInChild([&] {
            ::alarm(20); // ends a child stuck on a lock it inherited held
            if (p11().C_Initialize(nullptr) != CKR_OK) return 1;
            CK_ULONG count = 0;
            if (p11().C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count != 1) return 2;
            return p11().C_Finalize(nullptr) == CKR_OK ? 0 : 3;
        });
        hung += ended == 128 + SIGALRM;
        failed += ended != 0 && ended != 128 + SIGALRM;
    }
    stop = true;
    poller.join();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
}

// Forks while other threads of the parent generate keys, whose work runs in
// OpenSSL outside the library lock. A child forked in the middle of it would
// find a lock of OpenSSL's random generator held for ever by a thread it does
// not have, and hang at its first draw (OpenSSL reseeds after a fork). The
// fork waits until no call is inside, so every child draws and ends.
TEST_F(ForkTest, ForkWhileOtherThreadsGenerateKeys) {
    constexpr int kWorkers = 4;
    // Without the wait, one to three children in a hundred hang. With it,
    // each fork waits for the keys in progress, several times longer under
    // the sanitizers, which therefore fork fewer.
#if defined(TOVRIK_SANITIZED_BUILD)
    constexpr int kChildren = 100;
#else
    constexpr int kChildren = 300;
#endif
    readyUserSession();
    const CK_SLOT_ID slot = firstTokenSlot();
    std::atomic<bool> stop{false};
    std::atomic<int> generated{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([&] {
            const CK_SESSION_HANDLE session = openSession(slot);
            // Each key on a thread of its own, as a host that starts a
            // thread per request does: OpenSSL sets up a new thread's random
            // generator under its locks.
            while (!stop)
                std::thread([&] {
                    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
                    if (generateSessionKeyPair(session, publicKey, privateKey) != CKR_OK) return;
                    p11().C_DestroyObject(session, publicKey);
                    p11().C_DestroyObject(session, privateKey);
                    ++generated;
                }).join();
        });
    while (generated < kWorkers) std::this_thread::yield();
    std::vector<pid_t> children;
    std::fflush(nullptr);
    for (int i = 0; i < kChildren; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(20); // ends a child stuck on a lock it inherited held
            if (p11().C_Initialize(nullptr) != CKR_OK) ::_exit(1);
            CK_SESSION_HANDLE session = 0;
            if (p11().C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) ::_exit(2);
            CK_BYTE random[32];
            if (p11().C_GenerateRandom(session, random, sizeof random) != CKR_OK) ::_exit(3);
            ::_exit(p11().C_Finalize(nullptr) == CKR_OK ? 0 : 4);
        }
        if (pid > 0) children.push_back(pid);
    }
    int hung = 0, failed = 0;
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        hung += WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
        failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    stop = true;
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(children.size(), std::size_t(kChildren)) << "not every child was forked";
    EXPECT_EQ(hung, 0) << "children waited for ever";
    EXPECT_EQ(failed, hung) << "children failed";
}

// A fork while another thread makes the process's very first call: the
// library's process-wide object is made as the library loads, so the child
// finds nothing half made and its own C_Initialize works. Each round loads a
// fresh copy of the library in a child of the test, since only the first
// call of a copy can race its making.
TEST_F(ForkTest, ForkDuringAnotherThreadsFirstInitializeLeavesTheChildWhole) {
    constexpr int kRounds = 20;
    const CK_SESSION_HANDLE session = readyUserSession();
    const CK_SLOT_ID slot = firstTokenSlot();
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG bits = 1024;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}};
    ASSERT_EQ(p11().C_GenerateKeyPair(session, &generate, publicTemplate, 2, privateTemplate, 2, &publicKey,
                                      &privateKey),
              CKR_OK);
    const std::string copies = makeTempFolder("vexopkcs11-copy-");
    ASSERT_FALSE(copies.empty());
    const std::string copy = copies + "/vexopkcs11.so";
    std::filesystem::copy_file(programFolder() + "/vexopkcs11.so", copy);

    // In the grandchild: its own C_Initialize, a login and a signature.
    const auto signsOnItsOwn = [slot](CK_FUNCTION_LIST& list) {
        ::alarm(20); // ends a child stuck on a lock it inherited held
        if (list.C_Initialize(nullptr) != CKR_OK) return 1;
        CK_SESSION_HANDLE own = 0;
        if (list.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &own) != CKR_OK) return 2;
        CK_BYTE pin[] = "1234";
        if (list.C_Login(own, CKU_USER, pin, 4) != CKR_OK) return 3;
        CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE wanted{CKA_CLASS, &privateClass, sizeof privateClass};
        CK_OBJECT_HANDLE key = 0;
        CK_ULONG found = 0;
        if (list.C_FindObjectsInit(own, &wanted, 1) != CKR_OK || list.C_FindObjects(own, &key, 1, &found) != CKR_OK ||
            found != 1)
            return 4;
        list.C_FindObjectsFinal(own);
        CK_MECHANISM sign{CKM_RSA_PKCS, nullptr, 0};
        CK_BYTE data[] = "signed in the child";
        CK_BYTE signature[128];
        CK_ULONG length = sizeof signature;
        if (list.C_SignInit(own, &sign, key) != CKR_OK ||
            list.C_Sign(own, data, sizeof data, signature, &length) != CKR_OK || length != 128)
            return 5;
        return list.C_Finalize(nullptr) == CKR_OK ? 0 : 6;
    };
    int unwell = 0;
    std::string ends;
    for (int round = 0; round < kRounds; ++round) {
        const int ended = runInChild([&] {
            void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
            auto getList = handle ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList")) : nullptr;
            CK_FUNCTION_LIST_PTR list = nullptr;
            if (!getList || getList(&list) != CKR_OK) return 90;
            std::thread first([list] { list->C_Initialize(nullptr); });
            const int grandchild = runInChild([&] { return signsOnItsOwn(*list); });
            first.join();
            return grandchild;
        });
        if (ended != 0) {
            ++unwell;
            ends += " " + std::to_string(ended);
        }
    }
    removeTree(copies);
    EXPECT_EQ(unwell, 0) << "children ended with" << ends << " (" << 128 + SIGALRM << ": waited for ever)";
}

// A thread that forks from inside a call (here from the C library's flock(),
// as an interposed library or a signal handler could) is not made to wait
// for its own call to leave: the fork goes ahead, and so does the call.
TEST_F(ForkTest, ForkFromInsideACallDoesNotWaitForItself) {
    const CK_SLOT_ID slot = firstTokenSlot();
    ASSERT_EQ(initToken(slot, InitSettings{}), CKR_OK);
    const int ended = runInChild([&] {
        if (p11().C_Initialize(nullptr) != CKR_OK) return 1;
        const CK_SESSION_HANDLE session = openSession(slot);
        int forkedChild = -1;
        beforeNextExclusiveLock([&] { forkedChild = runInChild([] { return 0; }); });
        if (createDataObject(session, "stored by the forking call") != CKR_OK) return 2;
        return forkedChild == 0 ? 0 : 3;
    });
    EXPECT_EQ(ended, 0) << (ended == 128 + SIGALRM ? "the fork waited for ever" : "");
}

} // namespace
} // namespace softtoken::testing
