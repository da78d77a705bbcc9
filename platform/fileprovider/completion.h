#pragma once

#include "platform/fileprovider/extension_timeout_error.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::fileprovider {

// One answer handed from the thread that completes a call to the thread that waits for it. Copies
// share the answer; the first delivery wins and later ones are dropped, so a completion handler that
// runs after the wait gave up touches only this shared state.
template <typename Answer>
class Completion {
public:
    Completion() : state_(std::make_shared<State>()) {}

    // False when an answer was already delivered.
    bool deliver(Answer answer) const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->answer) {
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
            throw ExtensionTimeoutError(std::string("the extension did not answer ") + call);
        }
        return *state_->answer;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable delivered;
        std::optional<Answer> answer;
    };
    std::shared_ptr<State> state_;
};

} // namespace platform::fileprovider
