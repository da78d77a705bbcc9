/*
 * Makes timers that are plain records and runs their blocks only when fire or fireEvery is called.
 * Each record is shared between the factory and the handle given out, so invalidating the handle
 * is seen by the factory, and firing a one-shot timer is seen through the handle.
 */
#include "platform/mainloop/manual_timer_factory.h"

#include <stdexcept>

namespace platform::mainloop {

// Stays in the factory's list after its handle is gone, so the indexes of other timers never
// shift.
struct ManualTimerFactory::State {
    std::chrono::milliseconds interval;
    bool repeats;
    std::function<void()> block;
    bool valid = true;
};

namespace {

class ManualTimer final : public Timer {
public:
    explicit ManualTimer(std::shared_ptr<ManualTimerFactory::State> state) : state_(std::move(state)) {}
    // Dropping the handle ends the timer: fire then answers false for it.
    ~ManualTimer() override { invalidate(); }

    std::chrono::milliseconds interval() const override { return state_->interval; }
    bool repeats() const override { return state_->repeats; }
    bool isValid() const override { return state_->valid; }
    void invalidate() override { state_->valid = false; }

private:
    std::shared_ptr<ManualTimerFactory::State> state_;
};

} // namespace

std::unique_ptr<Timer> ManualTimerFactory::scheduledTimer(std::chrono::milliseconds interval, bool repeats,
                                                          std::function<void()> block) {
    auto state = std::make_shared<State>(State{interval, repeats, std::move(block)});
    made_.push_back(state);
    return std::make_unique<ManualTimer>(std::move(state));
}

std::vector<ManualTimerFactory::Scheduled> ManualTimerFactory::timers() const {
    std::vector<Scheduled> timers;
    for (const auto& state : made_) {
        timers.push_back({state->interval, state->repeats, state->valid});
    }
    return timers;
}

bool ManualTimerFactory::fire(std::size_t index) {
    if (index >= made_.size()) {
        throw std::out_of_range("No timer was made with that index.");
    }
    // A copy, not a reference: the block may make a timer, and the growing vector would move its
    // elements.
    auto state = made_[index];
    if (!state->valid) {
        return false;
    }
    if (!state->repeats) {
        // Done before the block runs, so the block already sees its timer as invalid and cannot
        // fire it a second time.
        state->valid = false;
    }
    state->block();
    return true;
}

std::size_t ManualTimerFactory::fireEvery(std::chrono::milliseconds interval) {
    std::size_t fired = 0;
    // Only the timers made before: a block may make new ones while it runs.
    const std::size_t count = made_.size();
    for (std::size_t index = 0; index < count; ++index) {
        // A block may invalidate a later timer; fire then answers false and that timer is not
        // counted.
        if (made_[index]->interval == interval && fire(index)) {
            ++fired;
        }
    }
    return fired;
}

} // namespace platform::mainloop
