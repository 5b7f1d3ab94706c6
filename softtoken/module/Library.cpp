#include "Library.h"

#include "BeforeOpenSslCleanup.h"
#include "Crypto.h"
#include "KeptThroughExit.h"
#include "ProcessExit.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <pthread.h>
#include <unistd.h>

namespace softtoken {

namespace {

// fork() in a threaded host may come while other threads are inside the
// library. A call working outside the library lock (signing, decrypting,
// generating a key, reading a PKCS#12 file, deriving from a PIN) is inside
// OpenSSL, whose locks (its random generator's, its method stores') a
// forked child would find held for ever by a thread it does not have. So,
// as the C library does for its allocator, the forking thread waits: it
// takes the library lock, stops new calls from entering, and waits until
// the calls inside have left, then takes the key cache's lock (the order
// the calls take them in). The child thus copies no half-made change and
// no held lock of the library's work; each process then lets go, and the
// child forgets its parent's picture.
//
// The price is that a fork waits for the calls in progress, a key
// generation (seconds for 4096 bits) or a PKCS#12 reading among them. It
// cannot wait for itself: a call inside the library never forks (neither
// does OpenSSL), and a thread that does fork from inside a call (from a
// signal handler, or from a C library function that something put in front
// of the real one) finds the handlers standing aside, as if they were not
// there.
thread_local bool forkingFromInsideACall = false;

void beforeFork() {
    forkingFromInsideACall = Library::heldLock != nullptr;
    if (forkingFromInsideACall) return;
    Library& library = Library::instance();
    std::unique_lock<std::mutex> lock(library.mutex);
    ++library.forksWaiting;
    library.callsLeft.wait(lock, [&] { return library.callsInside == 0; });
    crypto::holdKeyCacheForFork();
    lock.release(); // held across the fork
}

void afterForkInParent() {
    if (forkingFromInsideACall) return;
    crypto::releaseKeyCacheAfterFork();
    Library& library = Library::instance();
    --library.forksWaiting;
    library.callsLeft.notify_all();
    library.mutex.unlock();
}

void afterForkInChild() {
    if (forkingFromInsideACall) return;
    crypto::releaseKeyCacheAfterFork();
    Library& library = Library::instance();
    library.forgetParent();
    library.mutex.unlock();
}

// Runs at the process's exit before OpenSSL's own clean-up (see
// BeforeOpenSslCleanup.h), which would free what the calls inside still
// use. The exit begins for the library here (ProcessExit.h): the calls of
// other threads are refused from now on, at once (CallGuard.h), and a call
// waiting for the folder's lock, which another process may hold for good,
// gives up that wait (folderLockWaitIsOver). The calls inside are waited for,
// until the exit's deadline: a key generation under way finishes first. The
// exiting thread itself goes on calling, for the exit handlers that run
// after this one; one that exits from inside a call is not waited for.
void holdCallsAtExit() {
    if (lifetime::BeingUnloaded()) return; // no call is inside, and the state is already gone
    lifetime::BeginExit();
    Library::instance().gate.WaitForOtherThreadsCalls();
}

} // namespace

Library::Library() {
    ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
    lifetime::RunBeforeOpenSslCleanup(holdCallsAtExit);
}

Library& Library::instance() {
    // Calls may still run on other threads while the process exits without
    // C_Finalize; an unload, with no call inside, takes the state with it.
    static lifetime::KeptThroughExit<Library> library;
    return library.Get();
}

namespace {
// Made as the library is loaded, before any thread of the host can call in.
// Made by the first call instead, a fork during it would leave the child
// the static's guard held by a thread it does not have, and the child's own
// first call would wait on it for ever.
[[maybe_unused]] const Library& madeAtLoad = Library::instance();
} // namespace

bool Library::initialized() const { return owner != 0 && owner == ::getpid(); }

const Card* Library::card(CK_SLOT_ID slotId) const {
    for (const auto& reader : state().readers)
        if (reader.slotId == slotId) return reader.card ? &*reader.card : nullptr;
    return nullptr;
}

CK_RV TokenRef::find(State& state, Card*& card) const {
    card = state.cardByUid(cardUid);
    if (!card) return CKR_DEVICE_REMOVED;
    return card->generation == generation ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

namespace {
bool isToken(const Card* card, const TokenRef& token) {
    return card && card->uid == token.cardUid && card->generation == token.generation;
}
// The same card, but initialized anew (or given a new token key) since.
bool isOlderToken(const Card* card, const TokenRef& token) {
    return card && card->uid == token.cardUid && card->generation != token.generation;
}
} // namespace

const Login* Library::login(CK_SLOT_ID slotId) const {
    const auto found = logins.find(slotId);
    if (found == logins.end()) return nullptr;
    return isToken(card(slotId), found->second.token) ? &found->second : nullptr;
}

bool Library::userLoggedIn(CK_SLOT_ID slotId) const {
    const Login* who = login(slotId);
    return who && who->user == CKU_USER;
}

const Secret* Library::tokenKey(CK_SLOT_ID slotId) const {
    const Login* who = login(slotId);
    return who && who->tokenKey ? who->tokenKey.get() : nullptr;
}

CK_ULONG Library::sessionCount(CK_SLOT_ID slotId, bool readWriteOnly) const {
    const Card* current = card(slotId);
    CK_ULONG count = 0;
    for (const auto& [handle, session] : sessions)
        if (session.slotId == slotId && current && session.token.cardUid == current->uid &&
            (!readWriteOnly || session.readWrite()))
            ++count;
    return count;
}

void Library::closeSession(CK_SESSION_HANDLE handle) {
    const auto found = sessions.find(handle);
    if (found == sessions.end()) return;
    const CK_SLOT_ID slotId = found->second.slotId;
    sessions.erase(found);
    std::erase_if(sessionObjects, [&](const SessionObject& object) { return object.owner == handle; });
    const bool lastOnSlot = std::none_of(sessions.begin(), sessions.end(),
                                         [&](const auto& entry) { return entry.second.slotId == slotId; });
    if (lastOnSlot) logins.erase(slotId);
}

void Library::tokenWiped(CK_SLOT_ID slotId) {
    logins.erase(slotId);
    crypto::forgetCachedKeys();
}

void Library::endSessionsOfOldTokens() {
    if (store->revision() == sweptRevision) return;
    sweptRevision = store->revision();
    std::vector<CK_SESSION_HANDLE> ended;
    for (const auto& [handle, session] : sessions)
        if (isOlderToken(card(session.slotId), session.token)) ended.push_back(handle);
    for (CK_SESSION_HANDLE handle : ended) closeSession(handle);
    const auto before = logins.size();
    std::erase_if(logins, [&](const auto& entry) { return isOlderToken(card(entry.first), entry.second.token); });
    // Nothing built from the old token's keys stays in memory.
    if (!ended.empty() || logins.size() != before) crypto::forgetCachedKeys();
}

void Library::followGeneration(const TokenRef& from, std::uint64_t generation) {
    for (auto& [handle, session] : sessions)
        if (session.token.cardUid == from.cardUid && session.token.generation == from.generation)
            session.token.generation = generation;
    for (auto& [slotId, who] : logins)
        if (who.token.cardUid == from.cardUid && who.token.generation == from.generation)
            who.token.generation = generation;
}

void Library::reset() {
    sweptRevision = 0;
    sessions.clear();
    logins.clear();
    sessionObjects.clear();
    journal.reset();
    store.reset();
    owner = 0;
    crypto::forgetCachedKeys();
}

void Library::forgetParent() {
    // The parent's threads that were inside a call, or waiting in C_Finalize
    // for them, do not exist here: the count starts at nothing, and the
    // condition variable anew (the old one still counts those waiters, and
    // is left as it is rather than destroyed under them).
    callsInside = 0;
    forksWaiting = 0;
    new (&callsLeft) std::condition_variable;
    gate.ForgetParent();
    reset();
}

bool folderLockWaitIsOver() {
    if (!lifetime::ExitHasBegun()) return false;
    return !lifetime::OnExitingThread() || std::chrono::steady_clock::now() >= lifetime::ExitDeadline();
}

CK_RV findSession(Library& library, CK_SESSION_HANDLE handle, Session*& session) {
    const auto found = library.sessions.find(handle);
    if (found == library.sessions.end()) return CKR_SESSION_HANDLE_INVALID;
    const Card* current = library.card(found->second.slotId);
    if (!current || current->uid != found->second.token.cardUid) return CKR_DEVICE_REMOVED;
    if (current->generation != found->second.token.generation) return CKR_SESSION_HANDLE_INVALID;
    session = &found->second;
    return CKR_OK;
}

} // namespace softtoken
