/*
 * Stands in for the process's renameat() and flock(), so that a test can record, kill or delay
 * what StateStore does to its folder. The functions at the top arm a trap in one shared,
 * mutex-guarded record. The two C functions at the end consult that record, then hand the call on
 * to the next definition of the same name. A trap must be armed before the call it is meant to
 * catch.
 */
#include "FolderTraps.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace softtoken::testing {

namespace {

// An empty path, an empty function or a zero count means that trap is off.
struct Traps {
    std::mutex mutex;
    std::string recordedPath;
    std::vector<std::string> versions;
    std::string killPath;
    KillPoint killPoint = KillPoint::BeforeRename;
    std::function<void()> beforeLock;
    int lockError = 0;
    int lockFailures = 0;
};

Traps& traps() {
    static Traps instance;
    return instance;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Paths are compared as the folder descriptors of the library name them.
std::string canonical(const std::string& path) { return std::filesystem::weakly_canonical(path).string(); }

// The path a directory descriptor and a name stand for.
std::string pathAt(int folder, const char* name) {
    if (folder == AT_FDCWD || name[0] == '/') return name;
    char target[4096];
    // readlink() adds no terminating zero, so the string is built from the returned length. With
    // descriptor 7 open on /tmp/t, the name "state" becomes "/tmp/t/state".
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), target, sizeof target);
    return length > 0 ? std::string(target, std::size_t(length)) + "/" + name : name;
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

LandedVersions::LandedVersions(std::string path) {
    std::lock_guard<std::mutex> guard(traps().mutex);
    traps().recordedPath = canonical(path);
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
    traps().killPath = canonical(path);
    traps().killPoint = point;
}

void beforeNextExclusiveLock(std::function<void()> work) {
    std::lock_guard<std::mutex> guard(traps().mutex);
    traps().beforeLock = std::move(work);
}

void failExclusiveLocks(int error, int times) {
    std::lock_guard<std::mutex> guard(traps().mutex);
    traps().lockError = error;
    traps().lockFailures = times;
}

} // namespace softtoken::testing

using softtoken::testing::KillPoint;
using softtoken::testing::next;
using softtoken::testing::traps;
using softtoken::testing::contentsOf;
using softtoken::testing::pathAt;

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    bool killAfter = false;
    {
        std::lock_guard<std::mutex> guard(traps().mutex);
        const bool recorded = !traps().recordedPath.empty(), killing = !traps().killPath.empty();
        const std::string target = recorded || killing ? pathAt(toFolder, to) : std::string();
        // Read before the real call, since a successful rename takes the source name away.
        if (recorded && traps().recordedPath == target) traps().versions.push_back(contentsOf(pathAt(fromFolder, from)));
        if (killing && traps().killPath == target) {
            // SIGKILL runs no destructors or exit handlers: the temporary file stays behind and
            // the target keeps its old contents.
            if (traps().killPoint == KillPoint::BeforeRename) ::raise(SIGKILL);
            killAfter = true;
        }
    }
    const int result = real(fromFolder, from, toFolder, to);
    if (killAfter) ::raise(SIGKILL);
    return result;
}

extern "C" int flock(int fd, int operation) {
    static const auto real = next<int (*)(int, int)>("flock");
    std::function<void()> work;
    int failure = 0;
    // Unlocking (LOCK_UN) lacks this bit and passes straight through; LOCK_EX | LOCK_NB has it.
    if (operation & LOCK_EX) {
        std::lock_guard<std::mutex> guard(traps().mutex);
        // The swap empties the trap, so the work runs for one lock attempt only.
        work.swap(traps().beforeLock);
        // Each attempt uses up one failure: with EWOULDBLOCK and 2, FileLock pauses twice and its
        // third attempt reaches the real flock().
        if (traps().lockFailures > 0) {
            --traps().lockFailures;
            failure = traps().lockError;
        }
    }
    // Runs with the mutex released, so the work may itself lock, rename or arm traps without
    // deadlock.
    if (work) work();
    if (failure != 0) {
        errno = failure;
        return -1;
    }
    return real(fd, operation);
}
