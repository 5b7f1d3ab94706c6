// vexotoken: shows and changes the software token's state folder.
#include "Commands.h"

#include <cstring>
#include <iostream>

using namespace softtoken;

// Returns 2 for a missing or unknown command, 1 when the state folder cannot be opened, and
// otherwise a code based on the command's own. Asking for help returns 0.
int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        tool::printHelp(std::cout);
        return argc < 2 ? 2 : 0;
    }
    const std::string name = argv[1];
    for (const tool::Command& command : tool::commands()) {
        if (name != command.name) continue;
        StateStore store(StateStore::defaultFolder());
        std::string error;
        if (!store.open(error)) {
            std::cerr << "vexotoken: " << error << '\n';
            return 1;
        }
        tool::CommandContext context{store, std::cout, std::cerr};
        const int code = command.run(context, tool::Arguments(argv + 2, argv + argc));
        // A command that returned 0 but set failed still ends with 1; a nonzero code of its own
        // passes through unchanged.
        return context.failed && code == 0 ? 1 : code;
    }
    std::cerr << "vexotoken: unknown command '" << name << "' (see vexotoken --help)\n";
    return 2;
}
