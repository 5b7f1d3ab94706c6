#include "FolderTraps.h"

#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <sys/file.h>

namespace softtoken::testing {

namespace {

struct Traps {
    std::mutex mutex;
    std::string recordedPath;
    std::vector<std::string> versions;
    std::string killPath;
    KillPoint killPoint = KillPoint::BeforeRename;
    std::function<void()> beforeLock;
};

Traps& traps() {
    static Traps instance;
    return instance;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

std::string contentsOf(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

LandedVersions::LandedVersions(std::string path) {
    std::lock_guard<std::mutex> guard(traps().mutex);
    traps().recordedPath = std::move(path);
    traps().versions.clear();
}

LandedVersions::~LandedVersions() {
    std::lock_guard<std::mutex> guard(traps().mutex);
    traps().recordedPath.clear();
}

std::vector<std::string> LandedVersions::versions() const {
    std::lock_guard<std::mutex> guard(traps().mutex);
    return traps().versions;
}

void killAtNextRename(const std::string& path, KillPoint point) {
    std::lock_guard<std::mutex> guard(traps().mutex);
    traps().killPath = path;
    traps().killPoint = point;
}

void beforeNextExclusiveLock(std::function<void()> work) {
    std::lock_guard<std::mutex> guard(traps().mutex);
    traps().beforeLock = std::move(work);
}

} // namespace softtoken::testing

using softtoken::testing::KillPoint;
using softtoken::testing::next;
using softtoken::testing::traps;
using softtoken::testing::contentsOf;

extern "C" int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    bool killAfter = false;
    {
        std::lock_guard<std::mutex> guard(traps().mutex);
        if (!traps().recordedPath.empty() && traps().recordedPath == to)
            traps().versions.push_back(contentsOf(from));
        if (!traps().killPath.empty() && traps().killPath == to) {
            if (traps().killPoint == KillPoint::BeforeRename) ::raise(SIGKILL);
            killAfter = true;
        }
    }
    const int result = real(from, to);
    if (killAfter) ::raise(SIGKILL);
    return result;
}

extern "C" int flock(int fd, int operation) {
    static const auto real = next<int (*)(int, int)>("flock");
    std::function<void()> work;
    if (operation & LOCK_EX) {
        std::lock_guard<std::mutex> guard(traps().mutex);
        work.swap(traps().beforeLock);
    }
    if (work) work();
    return real(fd, operation);
}
