/*
 * Stands in for the source of access tokens, so a test can choose the outcome of a call and
 * afterwards see which calls forced a refresh.
 */
#pragma once

#include "drivekit/access_token_source.h"

#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace drivekit::testing {

// Hands out "token-1", "token-2", ... and a new number only on a forced refresh; remembers each call.
class RecordingTokenSource : public AccessTokenSource {
public:
    std::string accessToken(bool forceRefresh) override {
        std::lock_guard lock(mutex_);
        // Recorded before the failure is thrown, so calls() includes the calls that failed.
        calls_.push_back(forceRefresh);
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        if (forceRefresh) {
            ++generation_;
        }
        return "token-" + std::to_string(generation_);
    }

    std::vector<bool> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Takes effect from the next call; a null pointer ends the failing.
    void failWith(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        failure_ = failure;
    }

private:
    mutable std::mutex mutex_;
    std::vector<bool> calls_;
    int generation_ = 1;
    std::exception_ptr failure_;
};

} // namespace drivekit::testing
