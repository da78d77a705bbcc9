/*
 * Wraps a QTimer that starts on construction and stops when its handle is invalidated or
 * destroyed. The block runs from the event loop of the thread that made the timer.
 */
#include "platform/mainloop/timer.h"

#include <QTimer>

namespace platform::mainloop {
namespace {

class QtTimer final : public Timer {
public:
    QtTimer(std::chrono::milliseconds interval, bool repeats, std::function<void()> block)
        : interval_(interval), repeats_(repeats), block_(std::move(block)) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(!repeats);
        timer_.setInterval(interval);
        QObject::connect(&timer_, &QTimer::timeout, [this] { block_(); });
        timer_.start();
    }

    std::chrono::milliseconds interval() const override { return interval_; }
    bool repeats() const override { return repeats_; }
    // Qt stops a single-shot timer before it emits timeout, so within its own block such a timer
    // is already invalid.
    bool isValid() const override { return timer_.isActive(); }
    void invalidate() override { timer_.stop(); }

private:
    const std::chrono::milliseconds interval_;
    const bool repeats_;
    std::function<void()> block_;
    // Declared last and so destroyed first, which ends the connection while block_ still exists.
    QTimer timer_;
};

} // namespace

std::unique_ptr<Timer> QtTimerFactory::scheduledTimer(std::chrono::milliseconds interval, bool repeats,
                                                      std::function<void()> block) {
    return std::make_unique<QtTimer>(interval, repeats, std::move(block));
}

} // namespace platform::mainloop
