#include "platform/foundation/instant.h"

namespace platform::foundation {

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

Instant FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void FakeClock::set(Instant instant) {
    std::lock_guard lock(mutex_);
    current_ = instant;
}

void FakeClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    current_ += by;
}

} // namespace platform::foundation
