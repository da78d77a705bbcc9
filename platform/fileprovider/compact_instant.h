#pragma once

#include "platform/foundation/instant.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace platform::fileprovider {

// An optional instant in eight bytes: nanoseconds since 1970, as the kernel's and the store's times
// count them, for a date that every item of a replica may carry (std::optional<Instant> takes 32).
// Holds 1677-09-21 to 2262-04-11; an instant outside is kept as the nearest one inside.
class CompactInstant {
public:
    CompactInstant() = default;
    CompactInstant(std::nullopt_t) {}
    CompactInstant(foundation::Instant instant) { *this = instant; }
    CompactInstant(const std::optional<foundation::Instant>& instant) {
        if (instant) {
            *this = *instant;
        }
    }

    CompactInstant& operator=(foundation::Instant instant) {
        nanoseconds_ = std::max(foundation::clampedNanosecondsSinceEpoch(instant), none + 1);
        return *this;
    }
    void reset() { nanoseconds_ = none; }

    bool has_value() const { return nanoseconds_ != none; }
    explicit operator bool() const { return has_value(); }
    std::optional<foundation::Instant> value() const {
        return has_value() ? std::optional(foundation::Instant(std::chrono::nanoseconds(nanoseconds_)))
                           : std::nullopt;
    }
    std::optional<std::int64_t> nanosecondsSinceEpoch() const {
        return has_value() ? std::optional(nanoseconds_) : std::nullopt;
    }

    bool operator==(const CompactInstant&) const = default;

private:
    static constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();
    std::int64_t nanoseconds_ = none;
};

} // namespace platform::fileprovider
