#pragma once

// Qt's moc, which reads every header an object's header includes, cannot read the standard concepts.
#ifndef Q_MOC_RUN

#include <chrono>
#include <compare>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <type_traits>

namespace platform::foundation {

// The count of nanoseconds behind an instant: 128 bits wide, so that every date of the years 0001 to 9999
// has its exact instant (64 bits reach only from 1677 to 2262), and saturating, so that arithmetic near
// the limits stops at them instead of wrapping round.
class NanosecondCount {
public:
    using Wide = __int128;

    static constexpr Wide largest = ~(Wide(1) << 127);
    static constexpr Wide smallest = -largest;

    constexpr NanosecondCount() = default;

    template <std::integral T>
    constexpr NanosecondCount(T value) : value_(value) {}

    template <std::floating_point T>
    explicit constexpr NanosecondCount(T value) : value_(saturatedFrom(value)) {}

    static constexpr NanosecondCount fromWide(Wide value) {
        NanosecondCount count;
        count.value_ = value < smallest ? smallest : value;
        return count;
    }

    constexpr Wide wide() const { return value_; }

    // Narrowed to the limits of the integer asked for rather than cut to its low bits.
    template <std::integral T>
    explicit constexpr operator T() const {
        if (value_ > Wide(std::numeric_limits<T>::max())) {
            return std::numeric_limits<T>::max();
        }
        if (value_ < Wide(std::numeric_limits<T>::min())) {
            return std::numeric_limits<T>::min();
        }
        return T(value_);
    }

    template <std::floating_point T>
    explicit constexpr operator T() const {
        return T(value_);
    }

    friend constexpr NanosecondCount operator+(NanosecondCount a, NanosecondCount b) {
        Wide sum = 0;
        return __builtin_add_overflow(a.value_, b.value_, &sum) ? limitTowards(b.value_) : fromWide(sum);
    }

    friend constexpr NanosecondCount operator-(NanosecondCount a, NanosecondCount b) {
        Wide difference = 0;
        return __builtin_sub_overflow(a.value_, b.value_, &difference) ? limitTowards(-b.value_)
                                                                       : fromWide(difference);
    }

    friend constexpr NanosecondCount operator*(NanosecondCount a, NanosecondCount b) {
        Wide product = 0;
        return __builtin_mul_overflow(a.value_, b.value_, &product)
                   ? limitTowards((a.value_ < 0) == (b.value_ < 0) ? 1 : -1)
                   : fromWide(product);
    }

    // Both limits are the same distance from zero, so no quotient overflows.
    friend constexpr NanosecondCount operator/(NanosecondCount a, NanosecondCount b) {
        return fromWide(a.value_ / b.value_);
    }

    friend constexpr NanosecondCount operator%(NanosecondCount a, NanosecondCount b) {
        return fromWide(a.value_ % b.value_);
    }

    constexpr NanosecondCount operator-() const { return fromWide(-value_); }
    constexpr NanosecondCount operator+() const { return *this; }

    constexpr NanosecondCount& operator+=(NanosecondCount other) { return *this = *this + other; }
    constexpr NanosecondCount& operator-=(NanosecondCount other) { return *this = *this - other; }
    constexpr NanosecondCount& operator*=(NanosecondCount other) { return *this = *this * other; }
    constexpr NanosecondCount& operator/=(NanosecondCount other) { return *this = *this / other; }
    constexpr NanosecondCount& operator%=(NanosecondCount other) { return *this = *this % other; }
    constexpr NanosecondCount& operator++() { return *this += 1; }
    constexpr NanosecondCount& operator--() { return *this -= 1; }
    constexpr NanosecondCount operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    constexpr NanosecondCount operator--(int) {
        auto before = *this;
        --*this;
        return before;
    }

    friend constexpr bool operator==(const NanosecondCount&, const NanosecondCount&) = default;
    friend constexpr auto operator<=>(const NanosecondCount&, const NanosecondCount&) = default;

private:
    static constexpr NanosecondCount limitTowards(Wide sign) {
        return fromWide(sign < 0 ? smallest : largest);
    }

    template <std::floating_point T>
    static constexpr Wide saturatedFrom(T value) {
        if (value != value) {
            return 0;
        }
        if (value >= T(largest)) {
            return largest;
        }
        if (value <= T(smallest)) {
            return smallest;
        }
        return Wide(value);
    }

    Wide value_ = 0;
};

// In decimal, as the narrower counts are.
std::ostream& operator<<(std::ostream& stream, NanosecondCount count);

} // namespace platform::foundation

template <std::integral T>
struct std::common_type<platform::foundation::NanosecondCount, T> {
    using type = platform::foundation::NanosecondCount;
};

template <std::integral T>
struct std::common_type<T, platform::foundation::NanosecondCount> {
    using type = platform::foundation::NanosecondCount;
};

template <std::floating_point T>
struct std::common_type<platform::foundation::NanosecondCount, T> {
    using type = T;
};

template <std::floating_point T>
struct std::common_type<T, platform::foundation::NanosecondCount> {
    using type = T;
};

template <>
struct std::chrono::duration_values<platform::foundation::NanosecondCount> {
    using Count = platform::foundation::NanosecondCount;
    static constexpr Count zero() noexcept { return Count(0); }
    static constexpr Count max() noexcept { return Count::fromWide(Count::largest); }
    static constexpr Count min() noexcept { return Count::fromWide(Count::smallest); }
};

template <>
struct std::numeric_limits<platform::foundation::NanosecondCount> {
    using Count = platform::foundation::NanosecondCount;
    static constexpr bool is_specialized = true;
    static constexpr bool is_signed = true;
    static constexpr bool is_integer = true;
    static constexpr bool is_exact = true;
    static constexpr bool is_bounded = true;
    static constexpr Count min() noexcept { return Count::fromWide(Count::smallest); }
    static constexpr Count lowest() noexcept { return min(); }
    static constexpr Count max() noexcept { return Count::fromWide(Count::largest); }
};

#endif // Q_MOC_RUN
