// The module's process-wide picture: the state store shared with other
// processes, and what belongs to this process only (sessions, the login state
// of each token, session objects). `mutex` guards this state, not the work:
// every entry point holds it while it reads or changes the state, and lets go
// of it for RSA signing, decryption, key generation and PKCS#12 reading, so
// those never hold up another session or a slot poll. The module is safe to
// call from any thread whatever C_Initialize was given.
//
// All of it belongs to the process that called C_Initialize. A child forked
// off afterwards is not initialized: it keeps nothing of its parent's
// sessions, logins or keys, never touches its parent's lock, and starts on
// its own with C_Initialize. A fork waits until no call is inside the
// library (see Library.cpp), so that no thread the child does not have holds
// a lock of OpenSSL's that the library's work took.
//
// A process may also end while calls are inside, without C_Finalize. Its
// exit destroys none of this state (it lives through the exit), refuses the
// calls of other threads from then on, and holds back OpenSSL's own clean-up
// until the calls inside have left: see holdCallsAtExit in Library.cpp.
#pragma once

#include "CallGate.h"
#include "Journal.h"
#include "KeyVault.h"
#include "StateStore.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace lifetime {
template <class T>
class KeptThroughExit;
}

namespace softtoken {

struct FindState {
    bool active = false;
    std::vector<CK_OBJECT_HANDLE> matches;
    std::size_t next = 0;
};

// One RSA operation in progress on a session; the key material is copied at
// Init so the operation does not depend on the object staying put, and shared
// with the work that runs outside the library lock.
struct Operation {
    bool active = false;
    std::uint64_t id = 0; // tells this operation from a later one on the same session
    CK_MECHANISM_TYPE mechanism = 0;
    std::shared_ptr<const KeyMaterial> key;
    Bytes data; // collected by the Update calls
};

// The token a session works on: one insertion of a card (`cardUid`) as one
// initialization left it (`generation`).
struct TokenRef {
    std::uint64_t cardUid = 0;
    std::uint64_t generation = 0;

    // The token's card in a fresh state (inside a store change):
    // CKR_DEVICE_REMOVED when the card was pulled, CKR_SESSION_HANDLE_INVALID
    // when the token was initialized anew or given a new token key since.
    CK_RV find(State& state, Card*& card) const;
};

struct Session {
    CK_SESSION_HANDLE handle = 0;
    CK_SLOT_ID slotId = 0;
    TokenRef token;
    CK_FLAGS flags = 0;
    FindState find;
    Operation sign, verify, encrypt, decrypt;

    bool readWrite() const { return flags & CKF_RW_SESSION; }
};

struct SessionObject {
    CK_OBJECT_HANDLE handle = 0;
    std::uint64_t cardUid = 0;
    CK_SESSION_HANDLE owner = 0;
    AttributeMap attributes;

    SessionObject(CK_OBJECT_HANDLE h, std::uint64_t uid, CK_SESSION_HANDLE o, AttributeMap a)
        : handle(h), cardUid(uid), owner(o), attributes(std::move(a)) {}
    SessionObject(const SessionObject&) = default;
    SessionObject(SessionObject&&) noexcept = default;
    SessionObject& operator=(SessionObject other) noexcept {
        wipe(attributes);
        handle = other.handle;
        cardUid = other.cardUid;
        owner = other.owner;
        attributes = std::move(other.attributes);
        return *this;
    }
    // Session keys live in memory only; their material goes with them.
    ~SessionObject() { wipe(attributes); }
};

// Who is logged in to a token, for this whole process, and the card's token
// key that the login opened (null when that PIN opens none).
struct Login {
    CK_USER_TYPE user = CKU_USER;
    TokenRef token;
    TokenKey tokenKey;
};

// Session object handles live far above the token's own object handles.
constexpr CK_OBJECT_HANDLE kFirstSessionObjectHandle = CK_OBJECT_HANDLE(1) << 40;

class Library {
public:
    static Library& instance();

    std::mutex mutex;
    // The process that called C_Initialize; 0 while none did.
    pid_t owner = 0;
    // Initialized in this process (not merely in the one it was forked from).
    bool initialized() const;
    // Calls inside the library (some perhaps working outside the lock);
    // C_Finalize and a fork wait until they have left.
    int callsInside = 0;
    std::condition_variable callsLeft;
    // Forks waiting for the calls inside to leave: no call enters meanwhile.
    int forksWaiting = 0;
    // Every call passes it first: once the process's exit has begun, the
    // calls of other threads are refused there, and the exit waits for those
    // already inside.
    lifetime::CallGate gate;
    std::uint64_t nextOperationId = 1;

    // The lock the current thread's entry point holds (set by the call guard).
    static inline thread_local std::unique_lock<std::mutex>* heldLock = nullptr;
    // Runs `work` with the library lock released. Nothing looked up before
    // (sessions, objects, the card) may be used afterwards without looking
    // it up again: another thread may have changed it meanwhile.
    template <class Work>
    decltype(auto) unlocked(Work&& work) {
        struct Relock {
            std::unique_lock<std::mutex>* lock;
            ~Relock() {
                if (lock) lock->lock();
            }
        } relock{heldLock};
        if (relock.lock) relock.lock->unlock();
        return work();
    }

    std::unique_ptr<StateStore> store;
    std::unique_ptr<Journal> journal;

    std::map<CK_SESSION_HANDLE, Session> sessions;
    CK_SESSION_HANDLE nextSessionHandle = 1;
    std::map<CK_SLOT_ID, Login> logins;
    std::vector<SessionObject> sessionObjects;
    CK_OBJECT_HANDLE nextSessionObjectHandle = kFirstSessionObjectHandle;
    std::uint64_t sweptRevision = 0; // the store revision endSessionsOfOldTokens last looked at

    const State& state() const { return store->state(); }
    // The card currently in the slot; nullptr when the slot has none or does not exist.
    const Card* card(CK_SLOT_ID slotId) const;

    // The login of the slot's current token, or nullptr (a pulled card takes its
    // login with it, and so does a token initialized anew).
    const Login* login(CK_SLOT_ID slotId) const;
    bool userLoggedIn(CK_SLOT_ID slotId) const;
    // The token key the slot's login opened; nullptr when there is none.
    const Secret* tokenKey(CK_SLOT_ID slotId) const;
    CK_ULONG sessionCount(CK_SLOT_ID slotId, bool readWriteOnly) const;

    // Closes a session and what hangs on it (its session objects; the login
    // when it was the token's last session).
    void closeSession(CK_SESSION_HANDLE handle);
    // The token in the slot was wiped (re-initialized): its login goes, and no
    // key built from its objects stays in memory.
    void tokenWiped(CK_SLOT_ID slotId);
    // Ends the sessions and logins of tokens that another process initialized
    // anew or gave a new token key since they began: their handles are invalid
    // from then on. Runs at the start of every call; costs nothing while the
    // state stays as it was.
    void endSessionsOfOldTokens();
    // This process itself moved a token on to a new generation (its login set
    // the card's first token key): its sessions and login go along.
    void followGeneration(const TokenRef& from, std::uint64_t generation);
    // Back to the state before C_Initialize; no built key outlives it.
    void reset();
    // In a forked child: lets go of what the parent's calls left in memory
    // (wiped) and of the descriptors it inherited (closed, never unlocked),
    // without touching a file; the child is then not initialized.
    void forgetParent();

private:
    Library();
    friend class lifetime::KeptThroughExit<Library>;
};

// The store's wait for the folder's lock, which another process may hold for
// good, once the process's exit has begun: another thread's call gives it up
// at once, the exiting thread's own at the exit's deadline.
bool folderLockWaitIsOver();

// Looks up a session for a call that works on the token. CKR_SESSION_HANDLE_INVALID
// for an unknown handle (or one whose token was initialized anew since),
// CKR_DEVICE_REMOVED when its card has been pulled since.
CK_RV findSession(Library& library, CK_SESSION_HANDLE handle, Session*& session);

} // namespace softtoken
