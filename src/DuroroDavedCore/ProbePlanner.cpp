/*
 * Computes the full list of timed pen events for one synthetic stroke, with no clock and no
 * output. The configuration is first reduced to whole step counts and tested against the event
 * limit, so an oversized plan is refused before memory is reserved. Positions are then worked out
 * as fractions of the drawing rect, and StepBuilder turns each into a validated sample with its
 * time offset. The first sample that fails validation makes the whole plan fail, so callers never
 * get a partial stroke.
 */
#include "DuroroDavedCore/ProbePlanner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "Base/Time.h"
#include "DuroroDavedCore/ProbeLimits.h"

namespace duroro_daved_core {

namespace {

constexpr double twoPi = 2 * std::numbers::pi;

// The pen's lean and turn at one step.
struct Pose {
    double pressure = 0;
    double tiltX = 0;
    double tiltY = 0;
    double rotation = 0;
};

// Collects steps in posting order. A step's time comes from how many steps precede it, so the
// order of add() calls is also the schedule.
class StepBuilder {
public:
    StepBuilder(TabletSpace space, const DisplayRect& rect, const DisplayRect& display,
                base::Duration interval, std::size_t count)
        : space_(space), rect_(rect), display_(display), interval_(interval) {
        steps_.reserve(count);
    }

    // u and v are in drawing-rect units.
    std::expected<void, PenModelError> add(ProbeAction action, double u, double v, const Pose& pose) {
        // For a rect with x=100 and width=800, u=0.1 gives 180. The same screen location is then
        // mapped against the whole display, not the drawing rect, for the tablet point.
        const ScreenPoint location{rect_.x + rect_.width * u, rect_.y + rect_.height * v};
        std::expected<Tilt, ProtocolValidationError> tilt = Tilt::make(pose.tiltX, pose.tiltY);
        if (!tilt) {
            return std::unexpected(PenModelError{tilt.error()});
        }
        std::expected<PenSample, ProtocolValidationError> sample =
            PenSample::make(location, space_.point(location, display_), pose.pressure, *tilt, pose.rotation);
        if (!sample) {
            return std::unexpected(PenModelError{sample.error()});
        }
        // The size is read before the new step goes in, so the first step is due at offset 0, the
        // second at one interval, and so on.
        steps_.push_back(ProbeStep{offset(steps_.size()), ProbeEvent{action, *sample, PenPointer::pen}});
        return {};
    }

    // Callable only on an rvalue, because it empties the builder.
    std::vector<ProbeStep> take() && { return std::move(steps_); }

private:
    // k × interval; a product beyond 64 bits saturates.
    base::Duration offset(std::size_t k) const { return interval_ * static_cast<std::uint64_t>(k); }

    TabletSpace space_;
    DisplayRect rect_;
    DisplayRect display_;
    base::Duration interval_;
    std::vector<ProbeStep> steps_;
};

// Keeps rounding error in the path formulas from pushing a point just outside the drawing rect.
double unit(double value) {
    return std::clamp(value, 0.0, 1.0);
}

std::unexpected<PenModelError> fieldError(const char* field) {
    return std::unexpected(PenModelError{ProtocolValidationError::nonFiniteValue(field)});
}

}  // namespace

std::expected<ProbePlan, PenModelError> ProbePlanner::plan(const ProbeConfiguration& configuration,
                                                           TabletSpace space, const DisplayRect& drawingRect,
                                                           const DisplayRect& display) {
    // A configuration made without its checks must still not reach an undefined conversion.
    if (!std::isfinite(configuration.hoverSeconds)) {
        return fieldError("hover");
    }
    if (!std::isfinite(configuration.strokeSeconds)) {
        return fieldError("duration");
    }
    if (!std::isfinite(configuration.rateHz)) {
        return fieldError("rate");
    }
    // Seconds times rate, to the nearest whole step: 0.5 s at 120 Hz is 60 steps.
    const double hoverProduct = std::round(configuration.hoverSeconds * configuration.rateHz);
    const double strokeProduct = std::round(configuration.strokeSeconds * configuration.rateHz);
    // The products may overflow to infinity; the count test below catches that too.
    const double hoverCount = std::isnan(hoverProduct) ? 0 : std::max(hoverProduct, 0.0);
    // At least one drag step remains even for a zero or negative duration, so the stroke reaches
    // the right edge and the division by strokeSteps below is never by zero.
    const double strokeCount = std::isnan(strokeProduct) || strokeProduct < 2 ? 1 : strokeProduct;
    // Two hovers, the stroke, and the four single events: enter, down, up and exit. With 60 hover
    // steps and 240 stroke steps that is 2 × 60 + 240 + 4 = 364. The sum stays a double because a
    // cast to an integer before the limit test could be out of range.
    const double total = 2 * hoverCount + strokeCount + 4;
    if (total > static_cast<double>(ProbeLimits::maximumEvents)) {
        // 2^63 is exact as a double; beyond it the count is reported as the largest int64.
        constexpr double int64Limit = 9223372036854775808.0;
        const std::int64_t count =
            total >= int64Limit ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(total);
        return std::unexpected(PenModelError{ProbeError::tooManyEvents(count)});
    }
    // Both are now small whole numbers.
    const auto hoverSteps = static_cast<std::int64_t>(hoverCount);
    const auto strokeSteps = static_cast<std::int64_t>(strokeCount);
    const auto count = static_cast<std::size_t>(total);
    const base::Duration interval = configuration.interval();

    StepBuilder builder(space, drawingRect, display, interval, count);
    std::expected<void, PenModelError> added;
    // The first error sticks: once one add fails, later calls do nothing, and the error is
    // returned after the last step.
    const auto add = [&](ProbeAction action, double u, double v, const Pose& pose) {
        if (added) {
            added = builder.add(action, u, v, pose);
        }
    };

    const Pose hoverIn{0, 0.6, 0, 0};
    add(ProbeAction::proximityEnter, 0.1, 0.15, hoverIn);
    for (std::int64_t k = 1; k <= hoverSteps; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(hoverSteps);
        // Moves from (0.1, 0.15) to (0, 0.5), which is where the pen touches down, so the pointer
        // does not jump at contact. With no hover steps the loop is skipped.
        add(ProbeAction::hover, unit(0.1 * (1 - t)), unit(0.15 + 0.35 * t), hoverIn);
    }
    add(ProbeAction::down, 0, 0.5, Pose{ProbeLimits::minimumContactPressure, 0.6, 0, 0});
    for (std::int64_t k = 1; k <= strokeSteps && added; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(strokeSteps);
        std::expected<double, ProtocolValidationError> ramp = PressureRamp::pressure(t);
        if (!ramp) {
            return std::unexpected(PenModelError{ramp.error()});
        }
        const double wave = std::sin(twoPi * t);
        // At t = 0.25 the wave is 1, so v is 0.1, near the top of the rect; at t = 0.75 it is -1
        // and v is 0.9. Tilt x swings from 0.6 to -0.6 over the stroke while rotation reaches 90
        // degrees. Pressure is held at the contact minimum or above, since the pen is still down.
        add(ProbeAction::drag, unit(t), unit(0.5 - 0.4 * wave),
            Pose{std::max(*ramp, ProbeLimits::minimumContactPressure), 0.6 * std::cos(std::numbers::pi * t),
                 0.5 * wave, 90 * t});
    }
    // Where the drag ended, to the last bit: sin(2π) is a tiny negative number.
    const double endWave = std::sin(twoPi);
    const double ye = 0.5 - 0.4 * endWave;
    const Pose hoverOut{0, -0.6, 0.5 * endWave, 90};
    add(ProbeAction::up, 1, ye, hoverOut);
    // These outlive the loop so that the exit happens at the last hover point, (0.9, 0.85), or
    // where the pen lifted when there are no hover steps.
    double u = 1;
    double v = ye;
    for (std::int64_t k = 1; k <= hoverSteps; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(hoverSteps);
        u = unit(1 - 0.1 * t);
        v = unit(ye + (0.85 - ye) * t);
        add(ProbeAction::hover, u, v, hoverOut);
    }
    add(ProbeAction::proximityExit, u, v, hoverOut);
    if (!added) {
        return std::unexpected(added.error());
    }
    return ProbePlan{std::move(builder).take(), interval, drawingRect, display};
}

}  // namespace duroro_daved_core
