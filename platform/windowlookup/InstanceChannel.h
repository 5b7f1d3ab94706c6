#ifndef TOVRIK_PLATFORM_INSTANCECHANNEL_H
#define TOVRIK_PLATFORM_INSTANCECHANNEL_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tovrik {

// A per-user local socket through which a second start of the utility asks
// the running one to show its window, even when that window is hidden in the
// notification area. Only connections from the same user are served.
class InstanceChannel {
public:
    // The socket's path for this user: in $XDG_RUNTIME_DIR when it is set,
    // else in a private folder under /tmp.
    static std::string DefaultPath();

    // Second instance: asks the running one to show itself. True when a
    // running instance took the request.
    static bool RequestActivation(const std::string& path = DefaultPath());

    InstanceChannel() = default;
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // First instance: serves requests on a thread of its own; onActivate
    // runs on that thread. False when the socket cannot be set up.
    bool Listen(std::function<void()> onActivate, const std::string& path = DefaultPath());
    // Closes the socket and removes its file.
    void Stop();
    // The socket's path while it listens; empty otherwise.
    const std::string& Path() const { return socketPath; }

private:
    void Serve();

    std::string socketPath;
    int listenFd = -1;
    int wakeFd[2] = {-1, -1};
    std::thread server;
    std::function<void()> onActivate;
};

}  // namespace tovrik

#endif
