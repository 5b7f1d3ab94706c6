/*
 * Gives guardedCall its journal target text, a result code for a caught exception, and an injected
 * result that can replace the call's work.
 */
#include "CallGuard.h"

#include <algorithm>

namespace softtoken {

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

bool takeInjectedResult(Library& library, const char* function, CK_RV& rv) {
    if (!library.state().faultFor(function)) return false;
    bool injected = false;
    // Searches again in the State that modify hands over, so the countdown and erase act on that
    // one; if no fault matches there, rv stays untouched.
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
            // With remaining at 2, this use leaves 1; the next reaches 0 and erases the entry.
            if (--fault->remaining == 0) state.faults.erase(fault);
        }
        return CKR_OK;
    });
    return injected;
}

} // namespace softtoken
