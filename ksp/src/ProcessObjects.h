/*
 * ProcessObjects.h - the provider's process-wide objects, built once when
 * the library is loaded, in this order, and never destroyed.
 */
#ifndef KSP_PROCESS_OBJECTS_H
#define KSP_PROCESS_OBJECTS_H

#include "CryptokiLibrary.h"
#include "DebugClass.h"
#include "EntryGate.h"
#include "PinManager.h"
#include "ReaderSelection.h"
#include "TokenSession.h"

namespace ksp {

struct ProcessObjects {
    // Members are built in declaration order.
    EntryGate entries;
    DebugClass internalLog{false};
    DebugClass entryLog{true}; // the only writer with the "LOG START" banner
    CryptokiLibrary library;
    PinManager pinManager;
    ProviderCache providerCache;
    DebugClass dialogLog{false};
    TokenLogins tokenLogins;
};

// Builds the objects on first use (the library's load calls it at once).
ProcessObjects &Process();

// Shorthands.
inline CK_FUNCTION_LIST &P11() { return *Process().library.Standard(); }
inline ProviderCache &Cache() { return Process().providerCache; }

} // namespace ksp

#endif
