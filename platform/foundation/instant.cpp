#include "platform/foundation/instant.h"

namespace platform::foundation {

std::chrono::nanoseconds saturatingDifference(Instant later, Instant earlier) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>((later - earlier).count()));
}

std::int64_t clampedNanosecondsSinceEpoch(Instant instant) {
    return static_cast<std::int64_t>(instant.time_since_epoch().count());
}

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
