/*
 * Gives a kind of option its own type over one 64-bit value. A concrete set inherits from the
 * template with itself as the argument, and the binary operators take and return that type, which
 * must be constructible from a raw value. They build new sets, whereas the compound forms change
 * the object in place.
 */
#pragma once

#include <cstdint>

namespace platform::fileprovider {

// A set of bit flags with the framework's raw values. `Derived` names the set, so that options of
// different kinds never mix.
template <typename Derived>
class OptionSet {
public:
    using RawValue = std::uint64_t;

    constexpr OptionSet() = default;
    constexpr explicit OptionSet(RawValue rawValue) : rawValue_(rawValue) {}

    constexpr RawValue rawValue() const { return rawValue_; }
    constexpr bool isEmpty() const { return rawValue_ == 0; }
    constexpr bool contains(Derived options) const {
        // Every bit asked for must be set: 0b101 contains 0b100 but not 0b110, which it merely
        // intersects. The empty set is contained in every set and intersects none.
        return (rawValue_ & options.rawValue()) == options.rawValue();
    }
    constexpr bool intersects(Derived options) const { return (rawValue_ & options.rawValue()) != 0; }

    friend constexpr Derived operator|(Derived a, Derived b) { return Derived(a.rawValue() | b.rawValue()); }
    friend constexpr Derived operator&(Derived a, Derived b) { return Derived(a.rawValue() & b.rawValue()); }
    friend constexpr Derived operator-(Derived a, Derived b) { return Derived(a.rawValue() & ~b.rawValue()); }
    friend constexpr bool operator==(Derived a, Derived b) { return a.rawValue() == b.rawValue(); }

    Derived& operator|=(Derived options) {
        rawValue_ |= options.rawValue();
        // The cast holds only while Derived really inherits from OptionSet<Derived>.
        return static_cast<Derived&>(*this);
    }
    Derived& operator-=(Derived options) {
        rawValue_ &= ~options.rawValue();
        return static_cast<Derived&>(*this);
    }

private:
    RawValue rawValue_ = 0;
};

} // namespace platform::fileprovider
