/*
 * Lets a second start of the program reach the first over a Unix socket. Listen binds the socket
 * and starts a thread running Serve; RequestActivation connects, sends one fixed line and waits
 * for a one-byte answer. Both ends check the peer's user id. Stop wakes the thread through a pipe,
 * joins it and only then releases the descriptors and the socket file.
 */
#include "InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tovrik {
namespace {

// Nine bytes go over the wire; sizeof also counts the terminating NUL, hence the "- 1" wherever it
// is used.
constexpr char kActivate[] = "activate\n";

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The terminating NUL must fit as well, so a path of exactly the array's size is refused, not
    // cut short.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A folder only this user may enter, or nothing.
bool IsPrivateFolder(const std::string& folder)
{
    // lstat does not follow links, so a symbolic link fails the directory test even if it points
    // to a private folder.
    struct stat info {};
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

bool PeerIsThisUser(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

}  // namespace

std::string InstanceChannel::DefaultPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (runtime != nullptr && *runtime != '\0' && IsPrivateFolder(runtime)) {
        folder = runtime;
    } else {
        folder = "/tmp/tovrik-" + std::to_string(getuid());
        // The result is ignored because the folder may already exist; the check that follows
        // decides in either case.
        mkdir(folder.c_str(), 0700);
        if (!IsPrivateFolder(folder))
            return {};
    }
    return folder + "/tovrik-instance.sock";
}

bool InstanceChannel::RequestActivation(const std::string& path)
{
    sockaddr_un address;
    if (path.empty() || !FillAddress(path, address))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool delivered = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        PeerIsThisUser(fd)) {
        delivered = write(fd, kActivate, sizeof kActivate - 1) ==
                    static_cast<ssize_t>(sizeof kActivate - 1);
        // Wait for the answer so the caller knows the request was served.
        char reply = 0;
        // If the server closes without answering, read returns 0 and the request counts as not
        // delivered.
        delivered = delivered && read(fd, &reply, 1) == 1 && reply == '+';
    }
    close(fd);
    return delivered;
}

InstanceChannel::~InstanceChannel()
{
    // A std::thread destroyed while still joinable would terminate the process.
    Stop();
}

bool InstanceChannel::Listen(std::function<void()> callback, const std::string& path)
{
    sockaddr_un address;
    if (listenFd >= 0 || path.empty() || !FillAddress(path, address))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A socket file left behind by an instance that ended without
        // cleaning up: nobody answers on it, so it may be replaced.
        const bool stale = errno == EADDRINUSE && !RequestActivation(path);
        if (!stale || unlink(path.c_str()) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return false;
        }
    }
    chmod(path.c_str(), 0600);
    if (listen(fd, 4) != 0 || pipe2(wakeFd, O_CLOEXEC) != 0) {
        close(fd);
        unlink(path.c_str());
        return false;
    }
    // The members are set before the thread starts, because Serve reads them without a lock.
    listenFd = fd;
    socketPath = path;
    onActivate = std::move(callback);
    server = std::thread([this] { Serve(); });
    return true;
}

// Does nothing when not listening, so a second call is harmless. It must not be called from the
// callback: that runs on the server thread, which would then join itself.
void InstanceChannel::Stop()
{
    if (listenFd < 0)
        return;
    const char wake = 'x';
    (void)!write(wakeFd[1], &wake, 1);
    // Joined before the descriptors are closed, because Serve still polls them until it returns.
    if (server.joinable())
        server.join();
    close(listenFd);
    close(wakeFd[0]);
    close(wakeFd[1]);
    listenFd = -1;
    wakeFd[0] = wakeFd[1] = -1;
    unlink(socketPath.c_str());
    socketPath.clear();
}

void InstanceChannel::Serve()
{
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe is looked at first, so a stop request wins over a waiting client.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        char request[sizeof kActivate] = {};
        // A short timeout so a silent client cannot hold the channel.
        timeval timeout{1, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const ssize_t got = read(client, request, sizeof kActivate - 1);
        if (PeerIsThisUser(client) && got == static_cast<ssize_t>(sizeof kActivate - 1) &&
            std::memcmp(request, kActivate, sizeof kActivate - 1) == 0) {
            // The callback runs before the answer is sent, so a '+' tells the client that it has
            // returned.
            if (onActivate)
                onActivate();
            (void)!write(client, "+", 1);
        }
        close(client);
    }
}

}  // namespace tovrik
