// Named shared memory in place of the Windows named file mappings.
//
// A name like "DORXFLAG" becomes the POSIX object "/DORXFLAG-<uid>": POSIX
// names are system-wide while the Windows ones are per session, so the user
// id keeps each user's objects apart. Objects are created 0600, and an object
// of that name owned by another user is refused.
//
// Results are Windows error codes (0 on success), so ported callers can keep
// their checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovrik::sharedmem {

inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFileNotFound = 2;        // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t kAccessDenied = 5;        // ERROR_ACCESS_DENIED
inline constexpr uint32_t kNotEnoughMemory = 8;     // ERROR_NOT_ENOUGH_MEMORY
inline constexpr uint32_t kGeneralFailure = 31;     // ERROR_GEN_FAILURE
inline constexpr uint32_t kInvalidParameter = 87;   // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kAlreadyExists = 183;     // ERROR_ALREADY_EXISTS

// The POSIX object name for a mapping name ("/DORXFLAG-1000").
std::string ObjectName(const std::string& name);

// A mapped view of the start of a named object. Move-only; unmaps and closes
// itself.
class SharedMapping {
public:
    SharedMapping() = default;
    ~SharedMapping();
    SharedMapping(SharedMapping&& other) noexcept;
    SharedMapping& operator=(SharedMapping&& other) noexcept;
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    bool IsMapped() const { return address_ != nullptr; }
    void* Address() const { return address_; }
    size_t Size() const { return size_; }
    void Reset();

    // Opens an existing object and maps its first `size` bytes for reading
    // and writing; never creates it. An object shorter than `size` counts as
    // absent (kFileNotFound): touching memory past its end would kill the
    // process.
    static uint32_t OpenExisting(const std::string& name, size_t size, SharedMapping& out);

    // Creates the object with `size` zero bytes and maps it; kAlreadyExists
    // when it is there already. For the program that owns the mapping (and
    // tests that play it).
    static uint32_t Create(const std::string& name, size_t size, SharedMapping& out);

private:
    void* address_ = nullptr;
    size_t size_ = 0;
};

// Removes the name; mappings still open keep working.
uint32_t RemoveObject(const std::string& name);

}  // namespace tovrik::sharedmem
