#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A slow network between a client and a server on loopback: a relay that passes the bytes of every
// connection a piece at a time, both ways, with a pause after each piece, so that a transfer through it
// lasts long enough to be watched. Small socket buffers on its side keep the client from handing over
// much more than the relay has passed on.
class SlowRelay {
public:
    SlowRelay(std::uint16_t serverPort, std::size_t pieceBytes, std::chrono::milliseconds pause)
        : serverPort_(serverPort), pieceBytes_(pieceBytes), pause_(pause) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        limitBuffers(listener_);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept(); });
    }

    ~SlowRelay() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (int socket : sockets_) {
                ::shutdown(socket, SHUT_RDWR);
            }
        }
        stopped_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        // Only the accepting thread adds passing threads.
        acceptor_.join();
        for (auto& thread : passers_) {
            thread.join();
        }
        ::close(listener_);
        for (int socket : sockets_) {
            ::close(socket);
        }
    }

    SlowRelay(const SlowRelay&) = delete;
    SlowRelay& operator=(const SlowRelay&) = delete;

    std::uint16_t port() const { return port_; }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    static void limitBuffers(int socket) {
        int size = 32 * 1024;
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }

    void accept() {
        for (;;) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            limitBuffers(server);
            sockaddr_in address = loopback(serverPort_);
            std::lock_guard lock(mutex_);
            sockets_.push_back(client);
            sockets_.push_back(server);
            if (stopping_ || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::shutdown(client, SHUT_RDWR);
                continue;
            }
            passers_.emplace_back([this, client, server] { pass(client, server); });
            passers_.emplace_back([this, client, server] { pass(server, client); });
        }
    }

    // Passes what `from` sends on to `to` until `from` ends; then tells `to` that nothing more comes.
    void pass(int from, int to) {
        std::vector<char> piece(pieceBytes_);
        for (;;) {
            ssize_t got = ::recv(from, piece.data(), piece.size(), 0);
            if (got <= 0) {
                break;
            }
            for (ssize_t sent = 0; sent < got;) {
                ssize_t written = ::send(to, piece.data() + sent, std::size_t(got - sent), MSG_NOSIGNAL);
                if (written <= 0) {
                    ::shutdown(from, SHUT_RD);
                    return;
                }
                sent += written;
            }
            std::unique_lock lock(mutex_);
            if (stopped_.wait_for(lock, pause_, [this] { return stopping_; })) {
                break;
            }
        }
        ::shutdown(to, SHUT_WR);
    }

    std::uint16_t serverPort_;
    std::size_t pieceBytes_;
    std::chrono::milliseconds pause_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<int> sockets_;
    std::thread acceptor_;
    std::vector<std::thread> passers_;
};
