#ifndef TOVRIK_PLATFORM_PROCESS_H
#define TOVRIK_PLATFORM_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tovrik {

struct StartResult {
    bool started = false;
    pid_t pid = -1;
    int error = 0;  // errno value when not started
};

// Starts a program with an argument vector, never through a shell, and does
// not wait for it. args excludes the program itself (argv[0] is the path).
// The child is reaped in the background so it never lingers as a zombie.
StartResult StartProgram(const std::string& path, const std::vector<std::string>& args = {});

// Ends the process with the code, at once. Tests install a handler that
// records the code and throws, so the end road can be checked in-process.
[[noreturn]] void EndProcess(int code);
void SetEndProcessHandler(std::function<void(int)> handler);

// Where a program start goes. Tests install a recorder; an empty handler
// restores StartProgram.
using StartProgramHandler =
    std::function<StartResult(const std::string&, const std::vector<std::string>&)>;
void SetStartProgramHandler(StartProgramHandler handler);
StartResult StartProgramThroughSeam(const std::string& path,
                                    const std::vector<std::string>& args = {});

}  // namespace tovrik

#endif
