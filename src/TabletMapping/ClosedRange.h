#pragma once

namespace tablet_mapping {

// A closed interval of doubles, bounds included.
struct ClosedRange {
    double lowerBound = 0;
    double upperBound = 0;

    constexpr bool contains(double value) const { return value >= lowerBound && value <= upperBound; }

    bool operator==(const ClosedRange&) const = default;
};

}  // namespace tablet_mapping
