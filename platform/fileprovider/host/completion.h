#pragma once

#include "platform/fileprovider/host/extension_timeout_error.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::fileprovider {

// One answer handed from the thread that completes a call to the thread that waits for it. Copies
// share the answer; the first delivery wins and later ones are dropped, so a completion handler that
// runs after the wait gave up touches only this shared state (and learns so from `deliver`).
template <typename Answer>
class Completion {
public:
    Completion() : state_(std::make_shared<State>()) {}

    // False when an answer was already delivered or the waiter gave up: the caller then owns whatever
    // the answer carries (a file to remove, say).
    bool deliver(Answer answer) const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->answer || state_->abandoned) {
                return false;
            }
            state_->answer = std::move(answer);
        }
        state_->delivered.notify_all();
        return true;
    }

    // Waits without limit when no timeout is given; throws ExtensionTimeoutError when it passes.
    Answer wait(std::optional<std::chrono::milliseconds> timeout, const char* call) const {
        std::unique_lock lock(state_->mutex);
        auto delivered = [&] { return state_->answer.has_value(); };
        if (!timeout) {
            state_->delivered.wait(lock, delivered);
        } else if (!state_->delivered.wait_for(lock, *timeout, delivered)) {
            state_->abandoned = true;
            throw ExtensionTimeoutError(std::string("the extension did not answer ") + call);
        }
        return *state_->answer;
    }

    // The answer once it is there, none after `interval`.
    std::optional<Answer> waitFor(std::chrono::milliseconds interval) const {
        std::unique_lock lock(state_->mutex);
        state_->delivered.wait_for(lock, interval, [&] { return state_->answer.has_value(); });
        return state_->answer;
    }

    // Gives up waiting; false when the answer arrived first (it is then there to take).
    bool abandon() const {
        std::lock_guard lock(state_->mutex);
        if (state_->answer) {
            return false;
        }
        state_->abandoned = true;
        return true;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable delivered;
        std::optional<Answer> answer;
        bool abandoned = false;
    };
    std::shared_ptr<State> state_;
};

} // namespace platform::fileprovider
