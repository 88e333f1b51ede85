#pragma once

#include <cstdint>
#include <expected>

#include "Base/Time.h"
#include "DuroroDavedCore/PenModel.h"

namespace duroro_daved_core {

// The timing and geometry of one probe stroke. The fields are plain so a
// configuration can be held as given; make() is the validating constructor.
struct ProbeConfiguration {
    std::int64_t countdownSeconds = 5;
    double hoverSeconds = 1;
    double strokeSeconds = 2;
    double rateHz = 240;
    double margin = 0.2;

    // Checks the countdown, then hover, duration, rate and margin against ProbeLimits.
    static std::expected<ProbeConfiguration, PenModelError> make(std::int64_t countdownSeconds,
                                                                 double hoverSeconds, double strokeSeconds,
                                                                 double rateHz, double margin);

    // The span between events: 1e9 / rateHz nanoseconds rounded half away from zero. A
    // negative or NaN rate gives zero;
    // an interval beyond 64 bits (a rate of 0 included) saturates.
    base::Duration interval() const;

    bool operator==(const ProbeConfiguration&) const = default;
};

}  // namespace duroro_daved_core
