#include "CallGuard.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace softtoken {

namespace {

struct OverlapRecord {
    std::mutex mutex;
    int callsInside = 0;
    const char* lastFunction = "";
    long lastThread = 0;
    std::vector<std::string> pending;
};

OverlapRecord& overlaps() {
    static OverlapRecord record;
    return record;
}

std::atomic<bool> overlapCheckSwitch{false};

bool overlapCheckEnabled() { return overlapCheckSwitch.load(std::memory_order_relaxed); }

long currentThread() { return long(::syscall(SYS_gettid)); }

} // namespace

void readOverlapCheckSwitch() {
    const char* value = std::getenv("VEXOTOKEN_OVERLAP_CHECK");
    overlapCheckSwitch = value && *value && std::string(value) != "0";
}

std::string CallTarget::text() const { return kind ? kind + ("=" + std::to_string(id)) : std::string(); }

CK_RV resultOfCurrentException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

OverlapWatch::OverlapWatch(const char* function) : watching_(overlapCheckEnabled()) {
    if (!watching_) return;
    OverlapRecord& record = overlaps();
    const long me = currentThread();
    std::lock_guard<std::mutex> guard(record.mutex);
    if (record.callsInside > 0 && record.lastThread != me)
        record.pending.push_back(std::string("OVERLAP\t") + function + "\tthread=" + std::to_string(me) +
                                 "\twhile\t" + record.lastFunction + "\tthread=" + std::to_string(record.lastThread));
    ++record.callsInside;
    record.lastFunction = function;
    record.lastThread = me;
}

OverlapWatch::~OverlapWatch() {
    if (!watching_) return;
    OverlapRecord& record = overlaps();
    std::lock_guard<std::mutex> guard(record.mutex);
    --record.callsInside;
}

void OverlapWatch::flushInto(Journal& journal) {
    if (!overlapCheckEnabled()) return;
    std::vector<std::string> notes;
    {
        OverlapRecord& record = overlaps();
        std::lock_guard<std::mutex> guard(record.mutex);
        notes.swap(record.pending);
    }
    for (const auto& note : notes) journal.note(note);
}

bool takeInjectedResult(Library& library, const char* function, CK_RV& rv) {
    if (!library.state().faultFor(function)) return false;
    bool injected = false;
    library.store->modify([&](State& state, bool& changed) -> CK_RV {
        const auto fault = std::find_if(state.faults.begin(), state.faults.end(), [&](const Fault& entry) {
            return entry.call == function && entry.remaining != 0;
        });
        if (fault == state.faults.end()) return CKR_OK;
        injected = true;
        rv = fault->rv;
        // A result injected for every call (-1) never runs out.
        if (fault->remaining > 0) {
            changed = true;
            if (--fault->remaining == 0) state.faults.erase(fault);
        }
        return CKR_OK;
    });
    return injected;
}

} // namespace softtoken
