/*
 * Checks the values of a probe stroke and works out the time between its events. A configuration
 * whose fields were set directly has skipped these checks, so the interval calculation copes with
 * any rate by itself.
 */
#include "DuroroDavedCore/ProbeConfiguration.h"

#include <cmath>
#include <limits>

#include "DuroroDavedCore/ProbeLimits.h"

namespace duroro_daved_core {

std::expected<ProbeConfiguration, PenModelError> ProbeConfiguration::make(std::int64_t countdownSeconds,
                                                                          double hoverSeconds,
                                                                          double strokeSeconds, double rateHz,
                                                                          double margin) {
    // The bounds are repeated as text in the message, so a change to the limit needs a change
    // there too.
    if (!ProbeLimits::countdownSeconds.contains(countdownSeconds)) {
        return std::unexpected(
            PenModelError{ProbeError::outOfRange("countdown must be within 0...60 seconds")});
    }
    // With several bad values, the first in this order is the one reported.
    const std::pair<const char*, std::pair<double, base::ClosedRange<double>>> checks[] = {
        {"hover", {hoverSeconds, ProbeLimits::hoverSeconds}},
        {"duration", {strokeSeconds, ProbeLimits::strokeSeconds}},
        {"rate", {rateHz, ProbeLimits::rateHz}},
        {"margin", {margin, ProbeLimits::margin}},
    };
    for (const auto& [name, check] : checks) {
        if (auto checked = ProbeLimits::check(name, check.first, check.second); !checked) {
            return std::unexpected(checked.error());
        }
    }
    return ProbeConfiguration{countdownSeconds, hoverSeconds, strokeSeconds, rateHz, margin};
}

base::Duration ProbeConfiguration::interval() const {
    // A rate of 240 gives 4166666.67, rounded to 4166667 ns.
    const double interval = std::round(1e9 / rateHz);
    // Written as a negation so that NaN lands here too, as does a rate so high that the quotient
    // rounds to 0.
    if (!(interval > 0)) {
        return base::Duration::zero();
    }
    // 2^64 is exact as a double; anything at or above it cannot convert.
    constexpr double limit = 18446744073709551616.0;
    // Must come before the cast, which is undefined for values that do not fit.
    if (interval >= limit) {
        return base::Duration::max();
    }
    return base::Duration::nanoseconds(static_cast<std::uint64_t>(interval));
}

}  // namespace duroro_daved_core
