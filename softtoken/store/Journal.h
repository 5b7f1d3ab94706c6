// The call journal: one line per library call (function, slot or session,
// result, process and thread) appended to a file in the state folder, so a
// test or a person can see which calls a program made. PINs never reach it:
// callers hand in only the function name, the target and the result.
//
// It is always on, so it keeps two parts: past kPartSize the current part
// becomes the rotated one, and the rotated part before it is dropped. A part
// that takes over from a rotated one carries a mark, so that a reader whose
// oldest part has one knows that older lines have gone.
#pragma once

#include "HeldFolder.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace softtoken {

class Journal {
public:
    static constexpr std::size_t kPartSize = 4 * 1024 * 1024;

    // Opens (or creates) the journal in the held folder; see ok(). Lines are
    // written only while the folder's last check found it at its path.
    explicit Journal(std::shared_ptr<const HeldFolder> folder);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // `target` is a short "slot=N" / "session=N" text or empty.
    void record(const char* function, const std::string& target, unsigned long rv);
    // A free-form line (overlap reports and the like).
    void note(const std::string& text);

    // False when the journal is not a regular file of the folder (a link or a
    // FIFO in its place); `error` then says so.
    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

    // The whole journal (the previous, rotated part first), without the marks
    // of its parts; false with `error` when a part is not a regular file.
    // `complete` is false when lines written since it was last cleared have
    // rotated away.
    static bool read(const HeldFolder& folder, std::string& text, bool& complete, std::string& error);
    static bool clear(const HeldFolder& folder, std::string& error);
    // Whether the folder has a journal (its current part).
    static bool exists(const HeldFolder& folder);

private:
    void append(const std::string& line);
    void reopenIfRotated();

    std::shared_ptr<const HeldFolder> folder_;
    std::string error_;
    std::mutex mutex_;
    int fd_ = -1;
    std::size_t linesSinceCheck_ = 0;
};

} // namespace softtoken
