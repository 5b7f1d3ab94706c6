#include "FuzzScratch.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "FuzzSupport.h"

extern char** environ;

namespace fuzz {

namespace {

std::mutex made_mutex;
std::vector<std::string>& Made()
{
    static auto* made = new std::vector<std::string>();   // outlives every static
    return *made;
}

void RemoveMade()
{
    std::lock_guard lock(made_mutex);
    for (const std::string& folder : Made()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

// The janitor reads its standard input until it closes, which happens when
// every process holding the pipe's other end has ended: only this one does
// (the end is closed on exec), so that is when this run ends.
void StartJanitor(const std::string& folder)
{
    int ends[2];
    Require(::pipe2(ends, O_CLOEXEC) == 0, "no pipe for the janitor");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    const char* argv[] = {"sh", "-c", "cat >/dev/null; rm -rf -- \"$1\"", "tovrik-fuzz-janitor",
                          folder.c_str(), nullptr};
    pid_t pid = -1;
    const int started = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv),
                                    environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    Require(started == 0, "the janitor did not start");
    // Kept open for the life of the process, on purpose.
    (void)ends[1];
}

}  // namespace

std::string ScratchFolder(const char* what, Place place)
{
    const std::string under =
        place == Place::Memory ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    std::string pattern =
        under + "/tovrik-fuzz-" + std::to_string(::getpid()) + "-" + what + "-XXXXXX";
    Require(::mkdtemp(pattern.data()) != nullptr, "no scratch folder");
    std::lock_guard lock(made_mutex);
    if (Made().empty())
        std::atexit(RemoveMade);
    Made().push_back(pattern);
    StartJanitor(pattern);
    return pattern;
}

}  // namespace fuzz
