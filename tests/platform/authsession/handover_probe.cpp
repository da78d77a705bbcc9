// A second start of the application, as the tests need one:
//   handover_probe [URL]           claims the instance: 0 handed over, 3 became the instance, 5 failed
//   handover_probe --connect SOCKET TEXT
//   handover_probe --connect SOCKET --bytes N
//                                  sends TEXT (or a callback URL of N bytes) straight to a socket: 0 when
//                                  the instance acknowledged it, 4 when it closed without an answer

#include "platform/authsession/callback_handover.h"

#include <cstring>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int connectAndSend(const std::string& socketPath, const std::string& message) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::cerr << "connect: " << std::strerror(errno) << "\n";
        return 4;
    }
    for (std::size_t sent = 0; sent < message.size();) {
        ssize_t count = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            break;
        }
        sent += std::size_t(count);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[16];
    ssize_t count;
    while ((count = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        answer.append(buffer, std::size_t(count));
    }
    ::close(fd);
    return answer == "ok" ? 0 : 4;
}

} // namespace

int main(int argc, char** argv) {
    using platform::authsession::CallbackHandover;
    if (argc >= 4 && std::string(argv[1]) == "--connect") {
        std::string message = argv[3];
        if (message == "--bytes" && argc == 5) {
            message = "ormvale-drive:/oauth/callback?state=";
            message.resize(std::stoul(argv[4]), 'a');
        }
        return connectAndSend(argv[2], message);
    }
    try {
        auto claim = CallbackHandover::claim(argc > 1 ? std::optional<std::string>(argv[1]) : std::nullopt);
        return claim.handedOver() ? 0 : 3;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 5;
    }
}
