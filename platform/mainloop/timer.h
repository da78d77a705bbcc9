#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform::mainloop {

// A scheduled timer as its maker hands it out. It runs as long as this handle lives and is valid; a
// timer that does not repeat becomes invalid once it has fired.
class Timer {
public:
    virtual ~Timer() = default;
    virtual std::chrono::milliseconds interval() const = 0;
    virtual bool repeats() const = 0;
    virtual bool isValid() const = 0;
    virtual void invalidate() = 0;
};

// Makes the timers of an object that runs on the main thread, so that its tests can hand it a factory
// whose timers they fire themselves.
class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    // A timer that runs `block` on the calling thread's event loop `interval` after now and, when it
    // repeats, every `interval` after that.
    virtual std::unique_ptr<Timer> scheduledTimer(std::chrono::milliseconds interval, bool repeats,
                                                  std::function<void()> block) = 0;
};

// QTimers on the calling thread's event loop, without slack: a coarse timer may fire five percent
// early or late, which is eighteen minutes on a six-hour timer.
class QtTimerFactory final : public TimerFactory {
public:
    std::unique_ptr<Timer> scheduledTimer(std::chrono::milliseconds interval, bool repeats,
                                          std::function<void()> block) override;
};

} // namespace platform::mainloop
