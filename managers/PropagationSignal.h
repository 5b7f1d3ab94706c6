// Tells the maker's certificate propagation service, through the shared
// flag, that the token's certificates are about to change (hold) or may be
// read again (resume).
#ifndef TOVRIK_MANAGERS_PROPAGATIONSIGNAL_H
#define TOVRIK_MANAGERS_PROPAGATIONSIGNAL_H

#include <cstdint>
#include <functional>
#include <mutex>

class PropagationSignal {
public:
    static constexpr std::uint32_t kHold = 0x10010000;
    static constexpr std::uint32_t kResume = 0x10000000;
    using Writer = std::function<std::uint32_t(std::uint32_t)>;

    // enabled: the setting IsInstallCertificate, read once by the owner
    // (the workers call Signal and the settings file is not thread-safe).
    PropagationSignal(bool enabled, Writer writer);

    // resume false: hold; true: release. Each writes only when the last
    // written value was the other one; a failed write changes nothing.
    // The first release is written, no first hold.
    void Signal(bool resume);
    bool Resumed() const;

private:
    const bool enabled;
    Writer writer;
    mutable std::mutex mutex;
    bool resumed = false;
};

#endif
