#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "DuroroDavedCore/PenModel.h"
#include "DuroroDavedCore/ProbeConfiguration.h"

namespace duroro_daved_core {

// One event of a plan and when it is due after the plan's first event.
struct ProbeStep {
    base::Duration offset;
    ProbeEvent event;
    bool operator==(const ProbeStep&) const = default;
};

// A whole stroke, computed before anything is posted.
struct ProbePlan {
    // In posting order; at most ProbeLimits::maximumEvents.
    std::vector<ProbeStep> steps;
    base::Duration interval;
    DisplayRect drawingRect;
    // The main display's bounds; tablet points are computed against it.
    DisplayRect display;
    bool operator==(const ProbePlan&) const = default;
};

// Plans the probe's synthetic stroke: enter proximity, hover to the left edge,
// touch down, draw one sine period across the drawing rect with a pressure
// ramp, swinging tilt and turning rotation, lift, hover away, leave proximity.
struct ProbePlanner {
    ProbePlanner() = delete;

    // The countdown and margin play no part: the drawing rect already reflects them.
    // tooManyEvents before any sample is made when the plan would exceed the limit;
    // a field error when a sample cannot be made (or hover, duration or rate is not finite).
    static std::expected<ProbePlan, PenModelError> plan(const ProbeConfiguration& configuration,
                                                        TabletSpace space, const DisplayRect& drawingRect,
                                                        const DisplayRect& display);
};

}  // namespace duroro_daved_core
