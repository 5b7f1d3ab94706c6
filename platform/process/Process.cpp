/*
 * Starts child programs and ends this process, with a replaceable handler on each road. One mutex
 * guards both handlers; they are copied under it and called after it is released, so a handler can
 * install another without deadlock. Only StartProgramThroughSeam consults the start handler, while
 * StartProgram goes straight to the spawn.
 */
#include "Process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

extern char** environ;

namespace tovrik {
namespace {

std::mutex seamMutex;
std::function<void(int)> endHandler;
StartProgramHandler startHandler;

}  // namespace

StartResult StartProgram(const std::string& path, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    StartResult result;
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, so rc goes into the result as
    // it is.
    const int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        result.error = rc;
        return result;
    }
    result.started = true;
    result.pid = pid;
    // The thread can outlive this call, so it captures pid by value.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return result;
}

void EndProcess(int code)
{
    std::function<void(int)> handler;
    {
        std::lock_guard lock(seamMutex);
        handler = endHandler;
    }
    // A handler that returns falls through to the real exit; one that throws leaves before it.
    if (handler)
        handler(code);
    std::fflush(nullptr);
    std::exit(code);
}

void SetEndProcessHandler(std::function<void(int)> handler)
{
    std::lock_guard lock(seamMutex);
    endHandler = std::move(handler);
}

void SetStartProgramHandler(StartProgramHandler handler)
{
    std::lock_guard lock(seamMutex);
    startHandler = std::move(handler);
}

StartResult StartProgramThroughSeam(const std::string& path, const std::vector<std::string>& args)
{
    StartProgramHandler handler;
    {
        std::lock_guard lock(seamMutex);
        handler = startHandler;
    }
    return handler ? handler(path, args) : StartProgram(path, args);
}

}  // namespace tovrik
