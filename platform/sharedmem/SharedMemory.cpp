/*
 * Creates, opens and removes named POSIX shared memory and reports the results as Windows error
 * codes. Create and OpenExisting share one path: empty the output, check the arguments, get a
 * descriptor, map it, close it. The SharedMapping they fill owns only the mapped view. The name
 * lives on after every view is gone, until RemoveObject is called.
 */
#include "SharedMemory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tovrik::sharedmem {

namespace {

// Call this right after the failing call, before another one can overwrite errno. Values without a
// case become kGeneralFailure.
uint32_t FromErrno(int error)
{
    switch (error) {
    case ENOENT: return kFileNotFound;
    case EACCES:
    case EPERM: return kAccessDenied;
    case EEXIST: return kAlreadyExists;
    case ENOMEM:
    case ENOSPC: return kNotEnoughMemory;
    case EINVAL:
    case ENAMETOOLONG: return kInvalidParameter;
    default: return kGeneralFailure;
    }
}

// A slash is refused because ObjectName supplies the single leading one that a portable POSIX name
// has.
bool IsValidName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos;
}

uint32_t MapDescriptor(int fd, size_t size, void*& address)
{
    // MAP_SHARED makes writes visible to the other processes mapping the object; a private mapping
    // would keep them local.
    address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        // MAP_FAILED is not null, so it is replaced to keep "null means not mapped" true.
        address = nullptr;
        return FromErrno(errno);
    }
    return kSuccess;
}

}  // namespace

std::string ObjectName(const std::string& name)
{
    return "/" + name + "-" + std::to_string(::getuid());
}

SharedMapping::~SharedMapping() { Reset(); }

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept
{
    // Without this test, a self-move would unmap the view and then keep nothing.
    if (this != &other) {
        Reset();
        address_ = std::exchange(other.address_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SharedMapping::Reset()
{
    if (address_) ::munmap(address_, size_);
    address_ = nullptr;
    size_ = 0;
}

uint32_t SharedMapping::OpenExisting(const std::string& name, size_t size, SharedMapping& out)
{
    // Done first, so a failed call leaves out empty, not holding its former view.
    out.Reset();
    if (!IsValidName(name) || size == 0) return kInvalidParameter;
    const int fd = ::shm_open(ObjectName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return FromErrno(errno);

    uint32_t result = kSuccess;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result = FromErrno(errno);
    } else if (st.st_uid != ::geteuid()) {
        result = kAccessDenied;   // someone else's object under our name
    } else if (st.st_size < 0 || static_cast<size_t>(st.st_size) < size) {
        result = kFileNotFound;   // too short to be the mapping we expect
    } else {
        void* address = nullptr;
        result = MapDescriptor(fd, size, address);
        if (result == kSuccess) {
            out.address_ = address;
            out.size_ = size;
        }
    }
    ::close(fd);   // the mapping stays valid without the descriptor
    return result;
}

uint32_t SharedMapping::Create(const std::string& name, size_t size, SharedMapping& out)
{
    out.Reset();
    if (!IsValidName(name) || size == 0) return kInvalidParameter;
    const std::string object = ObjectName(name);
    // O_EXCL makes creation fail if the name exists, so only one caller becomes the creator.
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return FromErrno(errno);

    uint32_t result = kSuccess;
    void* address = nullptr;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        result = FromErrno(errno);
    } else {
        result = MapDescriptor(fd, size, address);
    }
    ::close(fd);
    if (result != kSuccess) {
        ::shm_unlink(object.c_str());
        return result;
    }
    out.address_ = address;
    out.size_ = size;
    return kSuccess;
}

uint32_t RemoveObject(const std::string& name)
{
    if (!IsValidName(name)) return kInvalidParameter;
    return ::shm_unlink(ObjectName(name).c_str()) == 0 ? kSuccess : FromErrno(errno);
}

}  // namespace tovrik::sharedmem
