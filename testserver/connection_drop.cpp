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

static bool joins(int fd, int localPort, int remotePort) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return false;
    }
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) {
        return false;
    }
    return portOf(local) == localPort && portOf(remote) == remotePort;
}

// httplib hands handlers no socket, so the accepted socket is found among the process's descriptors by
// its two ports; shutting it down (never closing it) leaves the descriptor to httplib, whose next write
// then fails and ends the connection.
void dropConnection(int localPort, int remotePort) {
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
        if (fd != ::dirfd(folder) && joins(fd, localPort, remotePort)) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    ::closedir(folder);
}

} // namespace testserver
