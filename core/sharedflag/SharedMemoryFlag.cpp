#include "SharedMemoryFlag.h"

#include <atomic>

#include "SharedMemory.h"

namespace {

struct AcceptedFlag {
    uint32_t flag;
    uint32_t half;   // the bits the flag replaces
};

constexpr uint32_t kLowHalf = 0x0000FFFF;
constexpr uint32_t kHighHalf = 0xFFFF0000;

constexpr AcceptedFlag kAcceptedFlags[] = {
    {0x00000001, kLowHalf},  {0x00000011, kLowHalf},  {0x10000000, kHighHalf},
    {0x10010000, kHighHalf}, {0x11000000, kHighHalf},
};

const AcceptedFlag* FindFlag(uint32_t flag)
{
    for (const auto& accepted : kAcceptedFlags)
        if (accepted.flag == flag) return &accepted;
    return nullptr;
}

}  // namespace

uint32_t SetSharedMemoryFlag(uint32_t flag)
{
    return SetSharedMemoryFlagNamed(SharedFlagName, flag);
}

uint32_t SetSharedMemoryFlagNamed(const char* mappingName, uint32_t flag)
{
    using tovrik::sharedmem::SharedMapping;
    SharedMapping mapping;
    const uint32_t opened = SharedMapping::OpenExisting(mappingName, sizeof(uint32_t), mapping);
    if (opened != tovrik::sharedmem::kSuccess) return opened;

    const AcceptedFlag* accepted = FindFlag(flag);
    if (!accepted) return tovrik::sharedmem::kInvalidParameter;

    // The other process may change the other half at any moment; one
    // compare-and-swap replaces our half without losing its change and
    // without showing it a word whose half is momentarily zero.
    std::atomic_ref<uint32_t> word(*static_cast<uint32_t*>(mapping.Address()));
    uint32_t current = word.load();
    while (!word.compare_exchange_weak(current, (current & ~accepted->half) | accepted->flag)) {
    }
    return tovrik::sharedmem::kSuccess;
}
