/*
 * Answers the PC/SC calls from a scripted reader list when one is active and from pcsc-lite
 * otherwise. A list comes from pcsc_script or from the environment, which only
 * SCardEstablishContext looks at. The usual path is establish, list, free, release: contexts and
 * allocated lists are recorded as they are handed out and must be found in the record when they
 * come back. One mutex guards all of this state and stays held during calls into pcsc-lite; the
 * helpers that take a Script expect it to be held already.
 */
#include "SmartCard.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "FaultPlan.h"
#include "KeptThroughExit.h"
#include "PcscLite.h"
#include "u16.h"

namespace {

// Process-wide state of the scripted reader list.
struct Script {
    std::mutex lock;
    bool active = false;
    std::vector<std::u16string> readers;
    FaultPlan<pcsc_script::Call, LONG> faults;
    pcsc_script::Counters counters;
    // Blocks handed out by CopyList and not yet freed; SCardFreeMemory frees only addresses found
    // here.
    std::set<const void *> allocations;
    uintptr_t nextContext = 1;
    std::set<uintptr_t> contexts;
    bool environmentRead = false;
};

// Lives through the process's exit: other threads may still list readers
// while it ends (see KeptThroughExit.h).
Script &TheScript() {
    static lifetime::KeptThroughExit<Script> script;
    return script.Get();
}

// A list given in the environment counts as a script (for demonstrations).
void ReadEnvironmentOnce(Script &s) {
    if (s.environmentRead)
        return;
    s.environmentRead = true;
    const char *list = std::getenv("TOVRIK_PCSC_READERS");
    if (list == nullptr || s.active)
        return;
    // A variable that is set turns the script on even if it holds no name; listing then answers
    // SCARD_E_NO_READERS_AVAILABLE.
    s.active = true;
    std::string all(list);
    // "Alpha;;Beta" gives Alpha from 0 to 5, nothing at 6, and Beta from 7 to 11. The last name
    // ends at the string's size, so pos becomes 12 and the loop stops.
    for (std::size_t pos = 0; pos <= all.size();) {
        std::size_t end = all.find(';', pos);
        if (end == std::string::npos)
            end = all.size();
        if (end > pos)
            s.readers.push_back(u16::FromUtf8(all.substr(pos, end - pos)));
        pos = end + 1;
    }
}

bool Injected(Script &s, pcsc_script::Call call, LONG &status) {
    return s.faults.Take(call, status);
}

LONG CopyList(Script &s, const std::vector<std::u16string> &readers, LPWSTR mszReaders,
              DWORD *pcchReaders) {
    if (readers.empty())
        return SCARD_E_NO_READERS_AVAILABLE;
    // A single reader "R1" becomes R, 1, 0, 0: a zero after each name and one more for the list,
    // so needed is 4. Sizes count char16_t units, not bytes.
    std::u16string multi;
    for (const auto &r : readers) {
        multi += r;
        multi.push_back(0);
    }
    multi.push_back(0);
    const DWORD needed = static_cast<DWORD>(multi.size());
    // In this mode mszReaders is really the address of the caller's pointer, which receives the
    // new block.
    if (*pcchReaders == SCARD_AUTOALLOCATE) {
        if (mszReaders == nullptr)
            return SCARD_E_INVALID_PARAMETER;
        auto *block = static_cast<char16_t *>(std::malloc(needed * sizeof(char16_t)));
        if (block == nullptr)
            return SCARD_E_NO_MEMORY;
        std::memcpy(block, multi.data(), needed * sizeof(char16_t));
        *reinterpret_cast<char16_t **>(mszReaders) = block;
        *pcchReaders = needed;
        s.allocations.insert(block);
        ++s.counters.listsAllocated;
        return SCARD_S_SUCCESS;
    }
    if (mszReaders == nullptr) {
        *pcchReaders = needed;
        return SCARD_S_SUCCESS;
    }
    // Nothing is copied, but the size needed is reported back, so the caller can try again with a
    // larger buffer.
    if (*pcchReaders < needed) {
        *pcchReaders = needed;
        return static_cast<LONG>(0x80100008); // SCARD_E_INSUFFICIENT_BUFFER
    }
    std::memcpy(mszReaders, multi.data(), needed * sizeof(char16_t));
    *pcchReaders = needed;
    return SCARD_S_SUCCESS;
}

} // namespace

LONG SCardEstablishContext(DWORD dwScope, const void *, const void *, SCARDCONTEXT *phContext) {
    if (phContext == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    Script &s = TheScript();
    std::lock_guard<std::mutex> guard(s.lock);
    ReadEnvironmentOnce(s);
    LONG status = 0;
    // Failing here leaves no context recorded and the counter unchanged.
    if (Injected(s, pcsc_script::Call::Establish, status))
        return status;
    uintptr_t context = 0;
    if (s.active) {
        context = s.nextContext++;
    } else {
        status = pcsclite::EstablishContext(dwScope, context);
        if (status != SCARD_S_SUCCESS)
            return status;
    }
    s.contexts.insert(context);
    ++s.counters.established;
    *phContext = context;
    return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT hContext) {
    Script &s = TheScript();
    std::lock_guard<std::mutex> guard(s.lock);
    // Erased before pcsc-lite is asked, so a context can be released only once, whatever pcsc-lite
    // answers.
    if (s.contexts.erase(hContext) == 0)
        return static_cast<LONG>(0x80100003); // SCARD_E_INVALID_HANDLE
    ++s.counters.released;
    return s.active ? SCARD_S_SUCCESS : pcsclite::ReleaseContext(hContext);
}

LONG SCardListReadersW(SCARDCONTEXT hContext, LPCWSTR, LPWSTR mszReaders, DWORD *pcchReaders) {
    if (pcchReaders == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    Script &s = TheScript();
    std::lock_guard<std::mutex> guard(s.lock);
    // Checked before the planned failures, so a call with an unknown context uses none of them up.
    if (s.contexts.count(hContext) == 0)
        return static_cast<LONG>(0x80100003);
    LONG status = 0;
    if (Injected(s, pcsc_script::Call::ListReaders, status))
        return status;
    if (s.active)
        return CopyList(s, s.readers, mszReaders, pcchReaders);
    std::vector<std::string> names;
    status = pcsclite::ListReaders(hContext, names);
    if (status != SCARD_S_SUCCESS)
        return status;
    std::vector<std::u16string> wide;
    for (const auto &n : names)
        wide.push_back(u16::FromUtf8(n));
    return CopyList(s, wide, mszReaders, pcchReaders);
}

LONG SCardFreeMemory(SCARDCONTEXT, const void *pvMem) {
    Script &s = TheScript();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.allocations.erase(pvMem) == 0)
        return SCARD_E_INVALID_PARAMETER;
    std::free(const_cast<void *>(pvMem));
    ++s.counters.listsFreed;
    return SCARD_S_SUCCESS;
}

namespace pcsc_script {

void UseReaders(const std::vector<std::u16string> &readers) {
    Script &s = TheScript();
    std::lock_guard<std::mutex> guard(s.lock);
    // Keeps a later SCardEstablishContext from adding the environment's list to this one.
    s.environmentRead = true;
    s.active = true;
    s.readers = readers;
}

// Adds to the list in place; if no script was active, this reader alone replaces pcsc-lite.
void AddReader(const std::u16string &reader) {
    Script &s = TheScript();
    std::lock_guard<std::mutex> guard(s.lock);
    s.environmentRead = true;
    s.active = true;
    s.readers.push_back(reader);
}

void FailCall(Call call, LONG status, int count, int skip) {
    Script &s = TheScript();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.Fail(call, status, count, skip);
}

void Reset() {
    Script &s = TheScript();
    std::lock_guard<std::mutex> guard(s.lock);
    // Allocations and nextContext are left as they are, so a list handed out earlier can still be
    // freed and scripted context numbers do not start again at 1.
    s.active = false;
    s.environmentRead = false;
    s.readers.clear();
    s.faults.Clear();
    s.counters = Counters{};
}

Counters GetCounters() {
    Script &s = TheScript();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.counters;
}

} // namespace pcsc_script
