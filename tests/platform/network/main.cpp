#include "tests/platform/network/private_network.h"
#include "tests/platform/qt_test_main.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>

std::optional<std::string> privateNetworkRefusal;

namespace {

bool writeFile(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

// Moves this process into a network namespace of its own, where the tests may make interfaces and
// routes without touching the machine's. Root may do so at once; others through a user namespace, which
// needs a process that has no threads yet: so this runs first in main.
std::optional<std::string> enterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) == 0) {
        return std::nullopt;
    }
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return std::string("unshare: ") + std::strerror(errno);
    }
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return std::string("the user namespace's identity maps could not be written");
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    privateNetworkRefusal = enterPrivateNetwork();
    return runQtTests<QCoreApplication>(argc, argv);
}
