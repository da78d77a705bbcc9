#include "platform/fileprovider/host_channel.h"

#include "platform/fileprovider/host_log.h"
#include "platform/foundation/error.h"
#include "platform/foundation/files.h"
#include "platform/foundation/tasks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::fileprovider {
namespace {

using foundation::UniqueFd;
using nlohmann::json;
namespace files = foundation::files;

constexpr size_t maximumMessageSize = 1 << 20;

sockaddr_un socketAddress(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = socket.native();
    if (text.size() >= sizeof address.sun_path) {
        throw HostChannelError("host socket path is too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw HostChannelError(std::string("cannot send to the host channel: ") + std::strerror(errno));
        }
        bytes.remove_prefix(size_t(count));
    }
}

// One line, or everything up to the end when the other side closes first.
std::string readMessage(int fd) {
    std::string message;
    char buffer[4096];
    while (message.find('\n') == std::string::npos) {
        ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw HostChannelError(std::string("cannot read from the host channel: ") + std::strerror(errno));
        }
        if (count == 0) {
            break;
        }
        message.append(buffer, size_t(count));
        if (message.size() > maximumMessageSize) {
            throw HostChannelError("host channel message too long");
        }
    }
    return message.substr(0, message.find('\n'));
}

bool fromSameUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::geteuid();
}

json answerFor(const HostChannelServer::Handler& handler, const std::string& message) {
    try {
        json answer = handler(json::parse(message));
        answer["ok"] = true;
        return answer;
    } catch (const foundation::Error& error) {
        return {
            {"error", {{"domain", error.domain()}, {"code", error.code()}, {"userInfo", error.userInfo()}}}};
    } catch (const std::exception& error) {
        return {{"failure", error.what()}};
    }
}

} // namespace

std::optional<json> host_channel::request(const std::filesystem::path& socket, const json& message) {
    sockaddr_un address = socketAddress(socket);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw HostChannelError(std::string("cannot make a socket: ") + std::strerror(errno));
    }
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) {
            return std::nullopt;
        }
        throw HostChannelError(std::string("cannot reach the host: ") + std::strerror(errno));
    }
    writeAll(fd.get(), message.dump() + "\n");
    ::shutdown(fd.get(), SHUT_WR);
    std::string text = readMessage(fd.get());
    if (text.empty()) {
        throw HostChannelError("the host closed the channel without an answer");
    }
    json answer;
    try {
        answer = json::parse(text);
        if (answer.contains("error")) {
            const json& error = answer.at("error");
            throw foundation::Error(error.at("domain").get<std::string>(),
                                    error.at("code").get<std::int64_t>(),
                                    error.at("userInfo").get<foundation::Error::UserInfo>());
        }
        if (answer.contains("failure")) {
            throw HostChannelError(answer.at("failure").get<std::string>());
        }
    } catch (const json::exception& error) {
        throw HostChannelError(std::string("undecodable host answer: ") + error.what());
    }
    return answer;
}

HostChannelServer::HostChannelServer(std::filesystem::path socket, Handler handler)
    : socket_(std::move(socket)), handler_(std::move(handler)) {
    sockaddr_un address = socketAddress(socket_);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        files::throwErrno("cannot make a pipe", socket_, errno);
    }
    wakeRead_.reset(pipeEnds[0]);
    wakeWrite_.reset(pipeEnds[1]);
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_) {
        files::throwErrno("cannot make a socket", socket_, errno);
    }
    ::unlink(socket_.c_str());
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        files::throwErrno("cannot bind the host socket", socket_, errno);
    }
    if (::chmod(socket_.c_str(), 0600) != 0 || ::listen(listener_.get(), 64) != 0) {
        files::throwErrno("cannot listen on the host socket", socket_, errno);
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

HostChannelServer::~HostChannelServer() {
    char wake = 1;
    [[maybe_unused]] auto written = ::write(wakeWrite_.get(), &wake, 1);
    acceptThread_.join();
    ::unlink(socket_.c_str());
    std::unique_lock lock(mutex_);
    served_.wait(lock, [this] { return serving_ == 0; });
}

void HostChannelServer::acceptLoop() {
    while (true) {
        pollfd watched[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            hostLog().fault("host channel stopped: %{public}s", std::strerror(errno));
            return;
        }
        if (watched[1].revents != 0) {
            return;
        }
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            continue;
        }
        if (!fromSameUser(connection.get())) {
            hostLog().error("host channel: refused a connection from another user");
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            ++serving_;
        }
        foundation::Tasks::shared().run(
            [this, fd = std::make_shared<UniqueFd>(std::move(connection))] { serve(std::move(*fd)); });
    }
}

void HostChannelServer::serve(UniqueFd connection) {
    try {
        std::string message = readMessage(connection.get());
        writeAll(connection.get(), answerFor(handler_, message).dump() + "\n");
    } catch (const std::exception& error) {
        hostLog().error("host channel: %{public}s", error.what());
    }
    connection.reset();
    std::lock_guard lock(mutex_);
    --serving_;
    served_.notify_all();
}

} // namespace platform::fileprovider
