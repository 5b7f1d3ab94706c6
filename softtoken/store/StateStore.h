// The state folder: one state file replaced atomically on every change, a lock
// file that serialises changes between processes, and a cheap change check so
// that a process picks up what another one wrote (a reader pulled with the
// vexotoken tool while the utility polls, for example).
//
// The store fails safe. The folder must be private to the user (the settings
// folder's rule); it is held open from `open` on and every file is reached
// through it (HeldFolder), and while the configured path names another folder
// nothing is read or written. Only regular files are opened, never through a
// link and never blocking on a FIFO. The temporary file is created
// exclusively under the lock, and a killed writer's one is removed by the
// next writer. A lock that cannot be taken stops the change. A state missing
// from a folder that held a token, or one that does not decode or whose check
// does not match, is refused with the reason and never written over. A
// folder whose first state never landed (its process killed while creating
// it) starts afresh.
//
// The lock is this store's own open of the lock file: flock() locks belong
// to an open file, which a forked process shares through the descriptor it
// inherits. A forked child therefore never uses its parent's store; it makes
// one of its own.
#pragma once

#include "HeldFolder.h"
#include "State.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/types.h>

namespace softtoken {

class StateStore {
public:
    // VEXOTOKEN_DIR, else $XDG_DATA_HOME/vexotoken, else ~/.local/share/vexotoken.
    static std::string defaultFolder();

    // Answers true when a wait for the folder's lock, which another process
    // holds, is to be given up: the change is then not made.
    using LockWaitOver = bool (*)();

    // A relative `folder` is taken from the working directory of this moment.
    // Without `lockWaitOver`, a change waits for the lock as long as it takes.
    explicit StateStore(std::string folder, LockWaitOver lockWaitOver = nullptr);
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // Creates the folder (0700) and, on first use, the default state; a state
    // from an earlier build is written back at once in the current form.
    // False with a reason when the folder, its lock or its state cannot be used.
    bool open(std::string& error);

    // Re-reads the state file when another process replaced it since our last
    // read or write. When nothing changed this costs two stat() calls (the
    // folder's path, the state file). False when the folder at the path is not
    // the one opened, or the state on disk is missing or damaged: `problem()`
    // says why, and `modify` refuses every change until that is over.
    bool refresh();
    const std::string& problem() const { return problem_; }
    // Forgets the change stamp, so the next refresh reads the file again.
    void invalidate() { stamp_ = {}; }

    const State& state() const { return state_; }
    // Moves on whenever the picture changes (read anew or changed here).
    std::uint64_t revision() const { return revision_; }
    const std::string& folder() const { return path_; }
    std::string statePath() const { return path_ + "/state"; }
    // The folder as opened; null before `open` succeeded.
    std::shared_ptr<const HeldFolder> heldFolder() const { return folder_; }

    // Runs `change` on the freshest state while holding the cross-process lock.
    // `change` sets its flag when it changed the state; the state is then written
    // through (temp file, fsync, rename, fsync of the folder) before the lock is
    // released, whatever result `change` returns. A failed write gives
    // CKR_DEVICE_ERROR and the in-memory picture falls back to what is on disk;
    // a damaged state on disk gives CKR_DEVICE_ERROR and `change` does not run.
    using Change = std::function<CK_RV(State&, bool& changed)>;
    CK_RV modify(const Change& change);
    // The same for changes that must land one after the other under one hold
    // of the lock: what a step changed is on disk before the next step runs.
    // Every step works on the same State object. A step that answers anything
    // but CKR_OK, or whose write fails, ends the run (the failed write with
    // CKR_DEVICE_ERROR, and no later step runs).
    CK_RV modifyInSteps(std::initializer_list<Change> steps);

    // What keeps the state from being written, found by doing what a write
    // does (under the lock, a temporary file with the current state, synced)
    // short of putting it in place; empty when a write goes through.
    std::string writeProblem();

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        long long modifiedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stampOf(const struct stat& info);

    bool readFile(std::string& error);
    bool writeFile(const State& state);
    // The encoded state in a fresh temporary file, synced; false with errno.
    bool writeTemporary(const std::string& text, struct stat& written);
    // Has this folder held a token (so that a missing state is a loss)?
    bool heldToken() const;
    void markHeldToken();

    std::string path_; // as configured
    LockWaitOver lockWaitOver_;
    std::shared_ptr<HeldFolder> folder_;
    int lockFd_ = -1;
    State state_;
    Stamp stamp_;
    int readVersion_ = 0; // the version of the state file last read
    std::uint64_t revision_ = 0;
    std::string problem_;
};

} // namespace softtoken
