#include "testserver/connection_drop.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <optional>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>

namespace testserver {

static std::optional<int> portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return std::nullopt;
}

// The peer's port when the descriptor is a connected socket whose own port is `localPort`.
static std::optional<int> peerPortOn(int fd, int localPort) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return std::nullopt;
    }
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0 ||
        portOf(local) != localPort) {
        return std::nullopt;
    }
    return portOf(remote);
}

// httplib hands handlers no socket, so accepted sockets are found among the process's descriptors by
// their ports. They are shut down, never closed: the descriptor stays httplib's, whose next read or
// write then fails and ends the connection.
template <typename Predicate>
static void shutDownAccepted(int localPort, Predicate drop) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return;
    }
    while (dirent* entry = ::readdir(folder)) {
        std::string_view name = entry->d_name;
        if (name.empty() || name.front() < '0' || name.front() > '9') {
            continue;
        }
        int fd = std::atoi(entry->d_name);
        if (fd == ::dirfd(folder)) {
            continue;
        }
        if (auto peerPort = peerPortOn(fd, localPort); peerPort && drop(*peerPort)) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    ::closedir(folder);
}

void dropConnection(int localPort, int remotePort) {
    shutDownAccepted(localPort, [remotePort](int peerPort) { return peerPort == remotePort; });
}

void dropConnectionsExcept(int localPort, const std::set<int>& keptRemotePorts) {
    shutDownAccepted(localPort, [&](int peerPort) { return !keptRemotePorts.contains(peerPort); });
}

} // namespace testserver
