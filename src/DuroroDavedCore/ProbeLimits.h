#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "Base/ClosedRange.h"
#include "DuroroDavedCore/PenModel.h"

namespace duroro_daved_core {

// A closed range of whole numbers, bounds included.
struct ClosedIntegerRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    constexpr bool contains(std::int64_t value) const { return value >= lowerBound && value <= upperBound; }
    bool operator==(const ClosedIntegerRange&) const = default;
};

// The ranges and limits the probe's parser, planner and runner share.
struct ProbeLimits {
    ProbeLimits() = delete;

    static constexpr ClosedIntegerRange countdownSeconds{0, 60};
    static constexpr base::ClosedRange<double> hoverSeconds{0, 5};
    static constexpr base::ClosedRange<double> strokeSeconds{0.2, 10};
    static constexpr base::ClosedRange<double> rateHz{30, 480};
    static constexpr base::ClosedRange<double> margin{0, 0.45};
    // The largest plan, and the most steps one run posts.
    static constexpr std::int64_t maximumEvents = 10000;
    static constexpr std::int64_t permissionCheckInterval = 24;
    static constexpr double minimumContactPressure = 0.02;

    // nonFiniteValue(name) for infinities and NaN, else outOfRange with
    // "<name> must be within <lower>...<upper>" when outside the range.
    static std::expected<double, PenModelError> check(std::string_view name, double value,
                                                      base::ClosedRange<double> range);

    // The shortest plain decimal that reads back as the same double, always
    // with a fractional part ("30.0", "0.45", "100000.0").
    static std::string boundText(double value);
};

}  // namespace duroro_daved_core
