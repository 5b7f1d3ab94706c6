/*
 * Encrypts buffers in place with AES-256-CBC under a key made in this process, and locks memory
 * pages while keeping a record of what it locked. The four protect and lock calls first ask
 * Injected whether a test wants them to fail, then do their work and report failure through the
 * thread's last error. The planned faults and the locked regions share one mutex; Injected takes
 * it itself, so it must not be called with that mutex held.
 */
#include "MemProtect.h"

#include <map>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/mman.h>

#include "FaultPlan.h"
#include "KeptThroughExit.h"
#include "LastError.h"

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kBlock = CRYPTPROTECTMEMORY_BLOCK_SIZE;

// The process key lives in its own locked page, never in ordinary heap.
class ProcessKey {
public:
    ProcessKey() {
        page_ = static_cast<unsigned char *>(
            mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (page_ == MAP_FAILED) {
            // MAP_FAILED is not null, so it is turned into null for the destructor's test; ready_
            // stays false and Transform refuses to work.
            page_ = nullptr;
            return;
        }
        mlock(page_, kPageSize); // best effort: the key stays usable if the limit refuses
        madvise(page_, kPageSize, MADV_DONTDUMP);
        // Fills 48 bytes in one go: the key at offsets 0 to 31 and the IV at 32 to 47, where Key
        // and Iv point.
        ready_ = RAND_bytes(page_, kKeySize + kBlock) == 1;
    }
    ~ProcessKey() {
        if (page_ != nullptr) {
            // The wipe comes before munlock, so the page cannot be swapped out with the key still
            // in it.
            OPENSSL_cleanse(page_, kPageSize);
            munlock(page_, kPageSize);
            munmap(page_, kPageSize);
        }
    }
    bool Ready() const { return ready_; }
    const unsigned char *Key() const { return page_; }
    const unsigned char *Iv() const { return page_ + kKeySize; }

private:
    static constexpr std::size_t kPageSize = 4096;
    unsigned char *page_ = nullptr;
    bool ready_ = false;
};

// The key, the locked regions and the faults live through the process's
// exit: other threads may still protect or unlock memory while it ends
// (see KeptThroughExit.h). The key's page is wiped and unmapped at an unload.
ProcessKey &TheKey() {
    // Built once, on the first call. If the key could not be made then, it is not tried again and
    // every later Transform fails.
    static lifetime::KeptThroughExit<ProcessKey> key;
    return key.Get();
}

struct State {
    std::mutex lock;
    FaultPlan<memprotect_test::Call, DWORD> faults;
    std::map<const void *, std::size_t> lockedRegions;
};
lifetime::KeptThroughExit<State> keptState;

State &TheState() { return keptState.Get(); }

// True (with the last error set) when the test asked this call to fail now.
bool Injected(memprotect_test::Call call) {
    State &state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    DWORD error = 0;
    if (!state.faults.Take(call, error))
        return false;
    SetLastError(error);
    return true;
}

// CBC with a per-process key and IV: equal blocks of one buffer do not show.
BOOL Transform(void *data, DWORD size, DWORD flags, bool encrypt) {
    // A size of 24 leaves 8 bytes over a 16-byte block and is refused. A size of 0 passes and
    // changes nothing, but still needs a non-null pointer.
    if (data == nullptr || size % kBlock != 0 || flags != CRYPTPROTECTMEMORY_SAME_PROCESS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ProcessKey &key = TheKey();
    if (!key.Ready()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int outLen = 0;
    bool ok = ctx != nullptr &&
              EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.Key(), key.Iv(),
                                encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    auto *bytes = static_cast<unsigned char *>(data);
    // Without padding the output is as long as the input, as work in place needs, and
    // EVP_CipherUpdate gives out every whole block, so no final call follows.
    ok = ok && (size == 0 || EVP_CipherUpdate(ctx, bytes, &outLen, bytes, static_cast<int>(size)) == 1);
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

} // namespace

BOOL CryptProtectMemory(void *pDataIn, DWORD cbDataIn, DWORD dwFlags) {
    if (Injected(memprotect_test::Call::Protect))
        return FALSE;
    return Transform(pDataIn, cbDataIn, dwFlags, true);
}

BOOL CryptUnprotectMemory(void *pDataIn, DWORD cbDataIn, DWORD dwFlags) {
    if (Injected(memprotect_test::Call::Unprotect))
        return FALSE;
    return Transform(pDataIn, cbDataIn, dwFlags, false);
}

BOOL VirtualLock(void *lpAddress, std::size_t dwSize) {
    if (Injected(memprotect_test::Call::Lock))
        return FALSE;
    if (lpAddress == nullptr || dwSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (mlock(lpAddress, dwSize) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY); // typically RLIMIT_MEMLOCK reached
        return FALSE;
    }
    State &state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    // Recorded only after mlock succeeded. The start address is the key, so locking it again with
    // another size replaces the old size.
    state.lockedRegions[lpAddress] = dwSize;
    return TRUE;
}

BOOL VirtualUnlock(void *lpAddress, std::size_t dwSize) {
    if (Injected(memprotect_test::Call::Unlock))
        return FALSE;
    {
        State &state = TheState();
        std::lock_guard<std::mutex> guard(state.lock);
        auto it = state.lockedRegions.find(lpAddress);
        // Address and size must both match: after a lock of 16 bytes, an unlock of 8 is refused
        // and the record stays.
        if (it == state.lockedRegions.end() || it->second != dwSize) {
            SetLastError(ERROR_NOT_LOCKED);
            return FALSE;
        }
        state.lockedRegions.erase(it);
    }
    munlock(lpAddress, dwSize);
    return TRUE;
}

void SecureZeroMemory(void *p, std::size_t size) {
    // OPENSSL_cleanse is used because a plain memset of a buffer that is not read again may be
    // optimised away.
    if (p != nullptr && size != 0)
        OPENSSL_cleanse(p, size);
}

namespace memprotect_test {

void FailCall(Call call, DWORD error, int count, int skip) {
    State &state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.faults.Fail(call, error, count, skip);
}

void ClearFailures() {
    State &state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.faults.Clear();
}

// Looks at the record, not at the kernel, and wants the same start and size: a part of a locked
// region counts as not locked.
bool IsLocked(const void *p, std::size_t size) {
    State &state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.lockedRegions.find(p);
    return it != state.lockedRegions.end() && it->second == size;
}

} // namespace memprotect_test
