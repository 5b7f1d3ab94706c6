#include "KeptThroughExit.h"

namespace lifetime {

namespace {

bool unloading = false;

// Runs before the static objects' destructors at an unload, after them at
// the process's exit (see KeptThroughExit.h).
__attribute__((destructor)) void MarkUnloading() { unloading = true; }

} // namespace

bool BeingUnloaded() { return unloading; }

} // namespace lifetime
