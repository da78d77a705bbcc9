#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace platform::fileprovider {

// A call under way for one item (a fetch, a listing, a submission) that others join: they wait for
// its end and see its error. Held through std::shared_ptr by the item's activity and the joiners.
class Flight {
public:
    void finish(std::exception_ptr error = nullptr) {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            error_ = error;
        }
        ended_.notify_all();
    }

    // Rethrows the flight's error.
    void join() const {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return done_; });
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

    // Waits for the end without rethrowing; false when the timeout passed first.
    bool waitFor(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, timeout, [this] { return done_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    bool done_ = false;
    std::exception_ptr error_;
};

} // namespace platform::fileprovider
