// The vexotoken sub-commands: each reads or changes the token state folder
// that vexopkcs11.so uses, so a person or a test can plug readers and cards
// in and out, set counters and inject results while a program runs.
#pragma once

#include "StateStore.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace softtoken::tool {

struct CommandContext {
    StateStore& store;
    std::ostream& out;
    std::ostream& err;
    bool failed = false; // a change was not saved
};

using Arguments = std::vector<std::string>;

struct Command {
    const char* name;
    const char* usage;
    const char* help;
    int (*run)(CommandContext&, const Arguments&);
};

const std::vector<Command>& commands();
void printHelp(std::ostream& out);

} // namespace softtoken::tool
