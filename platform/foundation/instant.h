#pragma once

#include "platform/foundation/nanosecond_count.h"

#include <chrono>
#include <cstdint>
#include <mutex>

namespace platform::foundation {

// A point in time at nanosecond precision, as the system clock counts it, for any date of the years 0001
// to 9999 and beyond; arithmetic on it saturates.
using Instant =
    std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<NanosecondCount, std::nano>>;

// Seconds between 1970-01-01 and 2001-01-01, the reference date of the platform's own time stamps.
inline constexpr std::chrono::seconds referenceDateOffset{978307200};

// `later - earlier` as the common 64-bit duration, saturated at its limits: it reaches only 292 years
// either way, and instants may lie millennia apart.
std::chrono::nanoseconds saturatingDifference(Instant later, Instant earlier);

// Nanoseconds since 1970 in 64 bits, for stores that keep no wider integer: an instant before 1677-09-21
// or after 2262-04-11 is kept as the nearest one that fits.
std::int64_t clampedNanosecondsSinceEpoch(Instant instant);

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
};

class SystemClock final : public Clock {
public:
    Instant now() const override { return std::chrono::system_clock::now(); }
    static SystemClock& shared();
};

// A clock that moves only when a test moves it.
class FakeClock final : public Clock {
public:
    explicit FakeClock(Instant start = Instant{}) : current_(start) {}
    Instant now() const override;
    void set(Instant instant);
    void advance(std::chrono::nanoseconds by);

private:
    mutable std::mutex mutex_;
    Instant current_;
};

} // namespace platform::foundation
