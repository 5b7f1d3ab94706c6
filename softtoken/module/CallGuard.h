// What every entry point does around its work: refuse calls before
// C_Initialize, hold the library lock, pick up changes other processes made,
// answer an injected result instead of working, journal the call, and (with
// VEXOTOKEN_OVERLAP_CHECK set) report calls from different threads that overlap.
#pragma once

#include "Library.h"

#include <new>
#include <string>

namespace softtoken {

// Reads VEXOTOKEN_OVERLAP_CHECK; C_Initialize calls it.
void readOverlapCheckSwitch();

std::string slotTarget(CK_SLOT_ID slotId);
std::string sessionTarget(CK_SESSION_HANDLE handle);

// Notes a call entering/leaving the library for the overlap check.
class OverlapWatch {
public:
    explicit OverlapWatch(const char* function);
    ~OverlapWatch();
    OverlapWatch(const OverlapWatch&) = delete;
    OverlapWatch& operator=(const OverlapWatch&) = delete;
    // Moves the overlaps seen so far into the journal.
    static void flushInto(Journal& journal);

private:
    bool watching_;
};

// True when a result is injected for `function`; spends one use of it.
bool takeInjectedResult(Library& library, const char* function, CK_RV& rv);

template <class Body>
CK_RV guardedCall(const char* function, const std::string& target, Body&& body) {
    Library& library = Library::instance();
    OverlapWatch watch(function);
    std::lock_guard<std::mutex> lock(library.mutex);
    if (!library.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    OverlapWatch::flushInto(*library.journal);
    CK_RV rv = CKR_OK;
    try {
        library.store->refresh();
        if (!takeInjectedResult(library, function, rv)) rv = body(library);
    } catch (const std::bad_alloc&) {
        rv = CKR_HOST_MEMORY;
    } catch (...) {
        rv = CKR_GENERAL_ERROR;
    }
    library.journal->record(function, target, rv);
    return rv;
}

} // namespace softtoken
