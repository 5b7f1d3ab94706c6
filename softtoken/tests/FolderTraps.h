// The test side of crashes and races in the token folder. Token test programs
// put their own renameat() and flock() in front of the C library's (exported,
// so that the token library loaded into the program calls them too). A test
// can see each version of the state file as it lands, end a child process at
// the moment one lands, step in just before the library takes the folder's
// lock, or make taking it fail. The library itself has no switch for any of it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace softtoken::testing {

// Every version of the file at `path` as it is renamed into place, in order,
// while this object lives.
class LandedVersions {
public:
    explicit LandedVersions(std::string path);
    ~LandedVersions();
    LandedVersions(const LandedVersions&) = delete;
    LandedVersions& operator=(const LandedVersions&) = delete;
    std::vector<std::string> versions() const;
};

enum class KillPoint { BeforeRename, AfterRename };

// For a child process: it ends by SIGKILL at its next rename onto `path`,
// just before or just after the rename, as a crash or a kill would end it.
void killAtNextRename(const std::string& path, KillPoint point);

// Runs `work` once, just before the next exclusive flock() of this process
// (the library taking the folder's lock for a change).
void beforeNextExclusiveLock(std::function<void()> work);

// The next `times` exclusive flock() calls of this process fail with `error`
// without locking anything.
void failExclusiveLocks(int error, int times);

} // namespace softtoken::testing
