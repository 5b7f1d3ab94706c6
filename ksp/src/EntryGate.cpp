#include "EntryGate.h"

#include <atomic>
#include <cstdlib>

#include "BeforeOpenSslCleanup.h"
#include "KeptThroughExit.h"
#include "ProcessExit.h"
#include "ProcessObjects.h"

namespace ksp {

namespace {

std::atomic<void (*)()> everyEntry{nullptr};

} // namespace

EntryGate::InFlight::InFlight() : pass_(Process().entries.gate_) {
    if (!pass_.admitted())
        throw Refused{};
    if (void (*call)() = everyEntry.load())
        call();
}

// At an unload no entry is inside: nothing to wait for. (The exit began
// with the earlier step; beginning it here too keeps it from being missed.)
void EntryGate::WaitForTheEntriesInside() {
    if (lifetime::BeingUnloaded())
        return;
    lifetime::BeginExit();
    Process().entries.gate_.WaitForOtherThreadsCalls();
}

void EntryGate::WaitAtExitBeforeTheTokenLoads() { lifetime::RunBeforeOpenSslCleanup(&WaitForTheEntriesInside); }

void EntryGate::BeginAtExitOnceTheTokenHasLoaded() { std::atexit(&lifetime::BeginExit); }

void EntryGate::CallOnEveryEntry(void (*call)()) { everyEntry.store(call); }

} // namespace ksp
