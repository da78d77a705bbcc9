#include "platform/network/path_monitor.h"

#include "platform/foundation/logger.h"
#include "platform/network/route_netlink.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

namespace platform::network {
namespace {

const foundation::Logger& log() {
    static const foundation::Logger logger("platform.network", "path");
    return logger;
}

} // namespace

struct PathMonitor::Watch {
    foundation::UniqueFd events;
    std::unique_ptr<QSocketNotifier> notifier;
    // Queued reports die with it.
    QObject context;
};

PathMonitor::PathMonitor() = default;

PathMonitor::~PathMonitor() {
    cancel();
}

void PathMonitor::setPathUpdateHandler(std::function<void(const Path&)> handler) {
    handler_ = std::move(handler);
}

void PathMonitor::start() {
    if (watch_) {
        return;
    }
    watch_ = std::make_unique<Watch>();
    current_.reset();
    try {
        // Listening comes before the first look, so that no change between the two is missed.
        watch_->events = routeNetlink::openEventSocket();
    } catch (const NetlinkError& error) {
        // Without the kernel's messages nothing can be watched; the path is taken as usable rather than
        // showing a machine offline that may well be online.
        log().error("the network path cannot be watched: %{public}s", error.what());
        QTimer::singleShot(0, &watch_->context, [this] {
            current_ = Path{Path::Status::satisfied};
            if (handler_) {
                handler_(*current_);
            }
        });
        return;
    }
    auto evaluate = [this] {
        Path path;
        try {
            path.status = routeNetlink::hasDefaultRouteOverUpInterface() ? Path::Status::satisfied
                                                                         : Path::Status::unsatisfied;
        } catch (const NetlinkError& error) {
            log().error("the network path could not be read: %{public}s", error.what());
            return;
        }
        if (current_ == path) {
            return;
        }
        current_ = path;
        if (handler_) {
            handler_(path);
        }
    };
    watch_->notifier = std::make_unique<QSocketNotifier>(watch_->events.get(), QSocketNotifier::Read);
    QObject::connect(watch_->notifier.get(), &QSocketNotifier::activated, &watch_->context, [this, evaluate] {
        routeNetlink::drain(watch_->events.get());
        evaluate();
    });
    QTimer::singleShot(0, &watch_->context, evaluate);
}

void PathMonitor::cancel() {
    watch_.reset();
}

std::optional<Path> PathMonitor::currentPath() const {
    return current_;
}

} // namespace platform::network
