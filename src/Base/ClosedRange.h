/*
 * Tests whether a value lies within two bounds and moves outside values to the nearer one; with
 * the lower bound above the upper, nothing is contained.
 */
#pragma once

namespace base {

// A closed interval, both bounds included.
template <class T>
struct ClosedRange {
    T lowerBound{};
    T upperBound{};

    constexpr bool contains(const T& value) const { return value >= lowerBound && value <= upperBound; }
    constexpr T clamp(const T& value) const {
        return value < lowerBound ? lowerBound : (upperBound < value ? upperBound : value);
    }

    bool operator==(const ClosedRange&) const = default;
};

template <class T>
ClosedRange(T, T) -> ClosedRange<T>;

}  // namespace base
