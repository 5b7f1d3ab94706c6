// The call journal: one line per library call (function, slot or session,
// result, process and thread) appended to a file in the state folder, so a
// test or a person can see which calls a program made. PINs never reach it:
// callers hand in only the function name, the target and the result.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace softtoken {

class Journal {
public:
    explicit Journal(std::string folder);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // `target` is a short "slot=N" / "session=N" text or empty.
    void record(const char* function, const std::string& target, unsigned long rv);
    // A free-form line (overlap reports and the like).
    void note(const std::string& text);

    std::string path() const { return folder_ + "/journal"; }
    // The whole journal (the previous, rotated part first).
    static std::string read(const std::string& folder);
    static bool clear(const std::string& folder);

private:
    void append(const std::string& line);
    void reopenIfRotated();

    std::string folder_;
    std::mutex mutex_;
    int fd_ = -1;
    std::size_t linesSinceCheck_ = 0;
};

} // namespace softtoken
