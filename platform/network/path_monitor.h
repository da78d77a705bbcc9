#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace platform::network {

// Whether the machine can reach a network.
struct Path {
    // As the framework names them; requiresConnection has no counterpart here.
    enum class Status { satisfied, unsatisfied, requiresConnection };

    Status status = Status::unsatisfied;

    bool operator==(const Path&) const = default;
};

// Watches the network path over all interfaces: satisfied while the main routing table has a default
// route (IPv4 or IPv6) over an interface that is up and running, as the kernel's routing messages tell.
// Reports reach the update handler on the event loop of the thread that started the monitor (the main
// thread): one for the path as it is, soon after start, then one for each change of the status.
class PathMonitor {
public:
    PathMonitor();
    ~PathMonitor();
    PathMonitor(const PathMonitor&) = delete;
    PathMonitor& operator=(const PathMonitor&) = delete;

    void setPathUpdateHandler(std::function<void(const Path&)> handler);
    // Needs the thread's event loop (a Qt application object on the main thread). Starting twice does
    // nothing more.
    void start();
    // No report reaches the handler after this.
    void cancel();

    // The last path reported; none before the first report.
    std::optional<Path> currentPath() const;

private:
    struct Watch;
    std::function<void(const Path&)> handler_;
    std::unique_ptr<Watch> watch_;
    std::optional<Path> current_;
};

} // namespace platform::network
