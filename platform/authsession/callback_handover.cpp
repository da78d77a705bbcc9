#include "platform/authsession/callback_handover.h"

#include "platform/authsession/lower_cased.h"
#include "platform/foundation/file_lock.h"
#include "platform/foundation/logger.h"
#include "platform/foundation/url_scheme.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::authsession {
namespace {

namespace fs = std::filesystem;
using foundation::UniqueFd;

constexpr std::string_view acknowledgement = "ok";
// How long the instance waits for a peer to finish its message, and a peer for the instance's answer.
constexpr int peerTimeoutMilliseconds = 10000;

const foundation::Logger& handoverLog() {
    static const foundation::Logger logger("platform.authsession", "handover");
    return logger;
}

sockaddr_un addressOf(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof address.sun_path) {
        throw HandoverError("The instance socket's path is too long: " + socket.string());
    }
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
    return address;
}

UniqueFd makeSocket() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw HandoverError(std::string("No socket: ") + std::strerror(errno));
    }
    return fd;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(std::size_t(sent));
    }
    return true;
}

// The running instance's answer to one request, or none when it closed without one.
std::optional<std::string> request(int fd, const std::string& message) {
    timeval timeout{peerTimeoutMilliseconds / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (!sendAll(fd, message) || ::shutdown(fd, SHUT_WR) != 0) {
        return std::nullopt;
    }
    std::string answer;
    char buffer[64];
    for (;;) {
        ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received < 0) {
            return std::nullopt;
        }
        if (received == 0) {
            return answer;
        }
        answer.append(buffer, std::size_t(received));
    }
}

bool fromThisUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

UniqueFd listenOn(const fs::path& socket) {
    auto address = addressOf(socket);
    // Left behind by an instance that ended without removing it; the claim lock keeps others out.
    ::unlink(socket.c_str());
    auto fd = makeSocket();
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        throw HandoverError(std::string("The instance socket cannot listen: ") + std::strerror(errno));
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return fd;
}

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

} // namespace

struct CallbackHandover::Connection {
    UniqueFd fd;
    std::string message;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer deadline;
};

CallbackHandover::Claim CallbackHandover::claim(const std::optional<std::string>& url,
                                                const fs::path& folder) {
    instanceFolder::prepare(folder);
    auto socket = folder / socketName;
    auto address = addressOf(socket);
    // Two starts at once must not both find no instance and both become one.
    auto lock = foundation::FileLock::acquire(folder / lockName);

    auto peer = makeSocket();
    if (::connect(peer.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        if (request(peer.get(), url.value_or("")) != acknowledgement) {
            throw HandoverError("The running instance did not answer.");
        }
        return Claim();
    }
    if (errno != ECONNREFUSED && errno != ENOENT) {
        throw HandoverError(std::string("The running instance cannot be reached: ") + std::strerror(errno));
    }
    Claim claim;
    claim.socket_ = listenOn(socket);
    claim.socketPath_ = socket;
    struct stat made {};
    if (::lstat(socket.c_str(), &made) == 0) {
        claim.socketFile_ = {made.st_dev, made.st_ino};
    }
    claim.url_ = url;
    return claim;
}

CallbackHandover::CallbackHandover(std::string callbackScheme, Claim claim, QObject* parent)
    : QObject(parent), callbackScheme_(lowerCased(callbackScheme)), listener_(std::move(claim.socket_)),
      socketPath_(std::move(claim.socketPath_)), socketFile_(claim.socketFile_) {
    if (!listener_) {
        throw HandoverError("A claim that was handed over has no socket to serve.");
    }
    auto* notifier = new QSocketNotifier(listener_.get(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { acceptConnections(); });
    if (claim.url_) {
        QTimer::singleShot(0, this, [this, url = *claim.url_] { handle(url); });
    }
}

CallbackHandover::~CallbackHandover() {
    connections_.clear();
    closing_.clear();
    // Only the socket file this instance made: a later instance may have replaced it.
    struct stat onDisk {};
    if (::lstat(socketPath_.c_str(), &onDisk) == 0 &&
        std::pair(onDisk.st_dev, onDisk.st_ino) == socketFile_) {
        ::unlink(socketPath_.c_str());
    }
}

void CallbackHandover::acceptConnections() {
    for (;;) {
        UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
            return;
        }
        if (!fromThisUser(fd.get())) {
            handoverLog().error("a hand-over from another user was refused");
            continue;
        }
        int key = fd.get();
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(fd);
        connection->notifier = std::make_unique<QSocketNotifier>(key, QSocketNotifier::Read);
        connect(connection->notifier.get(), &QSocketNotifier::activated, this,
                [this, key] { readFrom(key); });
        connection->deadline.setSingleShot(true);
        connect(&connection->deadline, &QTimer::timeout, this, [this, key] {
            handoverLog().error("a hand-over that did not finish was dropped");
            close(key);
        });
        connection->deadline.start(peerTimeoutMilliseconds);
        connections_[key] = std::move(connection);
    }
}

void CallbackHandover::readFrom(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) {
        return;
    }
    auto& connection = *found->second;
    char buffer[4096];
    for (;;) {
        ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                close(fd);
            }
            return;
        }
        if (received == 0) {
            break;
        }
        connection.message.append(buffer, std::size_t(received));
        if (connection.message.size() > maximumMessageSize) {
            handoverLog().error("a hand-over longer than %ld bytes was refused",
                                std::int64_t(maximumMessageSize));
            close(fd);
            return;
        }
    }
    auto message = std::move(connection.message);
    sendAll(fd, acknowledgement);
    close(fd);
    handle(message);
}

void CallbackHandover::close(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) {
        return;
    }
    found->second->notifier->setEnabled(false);
    found->second->deadline.stop();
    // Freed after the notifier's signal has returned.
    closing_.push_back(std::move(found->second));
    connections_.erase(found);
    QTimer::singleShot(0, this, [this] { closing_.clear(); });
}

void CallbackHandover::handle(const std::string& message) {
    if (message.empty()) {
        emit activationRequested();
        return;
    }
    bool plain = std::none_of(message.begin(), message.end(), [](char c) { return isControl(c); });
    if (!plain || foundation::urlScheme(message) != callbackScheme_) {
        // The URL carries the authorization code; it is never written to the log.
        handoverLog().error("a handed-over URL that is no callback was ignored");
        return;
    }
    emit callbackReceived(QString::fromStdString(message));
}

} // namespace platform::authsession
