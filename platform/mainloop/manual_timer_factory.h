#pragma once

#include "platform/mainloop/timer.h"

#include <cstddef>
#include <vector>

namespace platform::mainloop {

// The timer factory of tests: its timers never fire by themselves; a test fires them.
class ManualTimerFactory final : public TimerFactory {
public:
    struct Scheduled {
        std::chrono::milliseconds interval;
        bool repeats;
        bool valid;
    };

    std::unique_ptr<Timer> scheduledTimer(std::chrono::milliseconds interval, bool repeats,
                                          std::function<void()> block) override;

    // Every timer made so far, in the order they were made.
    std::vector<Scheduled> timers() const;

    // Runs the block of the `index`-th timer as its firing would; false (and nothing runs) when that timer
    // is no longer valid.
    bool fire(std::size_t index);
    // Fires every valid timer of that interval; answers how many fired.
    std::size_t fireEvery(std::chrono::milliseconds interval);

    struct State;

private:
    std::vector<std::shared_ptr<State>> made_;
};

} // namespace platform::mainloop
