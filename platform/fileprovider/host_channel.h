#pragma once

#include "platform/foundation/unique_fd.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>

namespace platform::fileprovider {

// The line between the domain manager of any process and the running host: a Unix stream socket in
// the host's private folder. One connection carries one request and its answer, each one line of
// JSON. An answer is {"ok": true, ...}, {"error": {"domain", "code", "userInfo"}} for a framework
// error, or {"failure": text} for any other failure.
namespace host_channel {

// Sends one request. None when no host listens; a framework error answered is thrown as
// foundation::Error, any other failure as HostChannelError.
std::optional<nlohmann::json> request(const std::filesystem::path& socket, const nlohmann::json& message);

} // namespace host_channel

class HostChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Serves requests, each as its own task, so that a request that waits for the extension never holds
// up one that the extension itself makes. Connections from other users are closed unanswered.
class HostChannelServer {
public:
    using Handler = std::function<nlohmann::json(const nlohmann::json& request)>;

    // Replaces a socket file left behind; the caller holds the host lock, so no other host uses it.
    HostChannelServer(std::filesystem::path socket, Handler handler);
    ~HostChannelServer();
    HostChannelServer(const HostChannelServer&) = delete;
    HostChannelServer& operator=(const HostChannelServer&) = delete;

private:
    void acceptLoop();
    void serve(foundation::UniqueFd connection);

    std::filesystem::path socket_;
    Handler handler_;
    foundation::UniqueFd listener_;
    foundation::UniqueFd wakeRead_;
    foundation::UniqueFd wakeWrite_;
    std::mutex mutex_;
    std::condition_variable served_;
    int serving_ = 0;
    std::thread acceptThread_;
};

} // namespace platform::fileprovider
