#pragma once

#include <chrono>
#include <mutex>

namespace platform::foundation {

// A point in time at nanosecond precision, as the system clock counts it.
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Seconds between 1970-01-01 and 2001-01-01, the reference date of the platform's own time stamps.
inline constexpr std::chrono::seconds referenceDateOffset{978307200};

// `later - earlier`, saturated at the limits of the duration: instants centuries apart (the range spans
// 585 years, the difference only 292 either way) never overflow.
std::chrono::nanoseconds saturatingDifference(Instant later, Instant earlier);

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
