#include "platform/foundation/instant.h"

namespace platform::foundation {

std::chrono::nanoseconds saturatingDifference(Instant later, Instant earlier) {
    using Count = std::chrono::nanoseconds::rep;
    Count difference = 0;
    if (__builtin_sub_overflow(later.time_since_epoch().count(), earlier.time_since_epoch().count(),
                               &difference)) {
        return later > earlier ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds::min();
    }
    return std::chrono::nanoseconds(difference);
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
