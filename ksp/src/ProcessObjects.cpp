#include "ProcessObjects.h"

#include "LoginDialog.h"

namespace ksp {

ProcessObjects &Process() {
    // Deliberately never destroyed: entries may still run on other threads
    // while the process exits, and the PKCS#11 library is never finalized.
    static ProcessObjects *objects = [] {
        RegisterSelectCardTemplate();
        RegisterLoginTemplate();
        return new ProcessObjects;
    }();
    return *objects;
}

DebugClass &EntryLog() { return Process().entryLog; }
DebugClass &InternalLog() { return Process().internalLog; }
DebugClass &DialogLog() { return Process().dialogLog; }

} // namespace ksp
