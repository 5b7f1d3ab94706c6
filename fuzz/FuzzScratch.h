// Scratch folders of a fuzz target, gone when its run ends however it ends.
//
// A run that ends normally removes them at exit. A run that crashes (a
// sanitizer report, a broken property, a signal) ends through libFuzzer's
// _Exit, which runs no exit handlers: for that, each folder has a janitor,
// a small process that waits for this one to end (the pipe it reads from
// closes with it) and then removes the folder. A crash thus leaves only
// libFuzzer's own artifacts.
#pragma once

#include <string>

namespace fuzz {

enum class Place {
    Memory,     // /dev/shm: for state written through on every input
    Temporary,  // the temporary folder (TMPDIR)
};

// A new empty folder named "tovrik-fuzz-<pid>-<what>-XXXXXX" there; the run
// ends when it cannot be made.
std::string ScratchFolder(const char* what, Place place);

}  // namespace fuzz
