/*
 * Turns raw pen inputs into numbered hover, contact and lift outputs with positions relative to a
 * drawing area. Each input is checked first, then handled according to its phase and whether a
 * stroke is open; rejected inputs return a reason instead of an output. An open stroke carries the
 * last contact, an optional tap hold and the pressure smoother, all cleared by the lift. Settings
 * submitted during contact wait for the lift or a reset. Outputs made from estimated inputs are
 * remembered for a while, so that correction can later match better values to their sequence
 * numbers.
 */
#include "TabletMapping/StrokeReducer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tablet_mapping {

namespace {

// A usable drawing area: finite, with positive sides, so unit positions stay finite.
bool usableArea(const MapRect& area) {
    return MapRect::make(area.x, area.y, area.width, area.height).has_value();
}

}  // namespace

bool PenInput::isFinite() const {
    return std::isfinite(timestamp) && point.isFinite() && std::isfinite(pressure) &&
           std::isfinite(altitude) && std::isfinite(azimuth) && std::isfinite(roll);
}

std::uint32_t PenOutput::strokeCode() const {
    if (!stroke) {
        return 0;
    }
    // Unsigned arithmetic wraps at 32 bits, which the code relies on.
    const std::uint32_t number = *stroke;
    // Skips every number whose low byte would be 0, so that byte runs 1...255 and repeats. Stroke
    // 255 gives 255, stroke 256 gives 256 + 1 = 257, and stroke 511 gives 511 + 2 = 513.
    return number + (number - 1U) / 255U;
}

// Never destroyed: the receiver's queue may read it while the process ends.
const ReducerSettings& ReducerSettings::standard() {
    static const ReducerSettings* const settings = new ReducerSettings{};
    return *settings;
}

double ReducerSettings::mapPressure(double pressure) const {
    // A curve, when present, replaces the firmness response altogether.
    if (curve) {
        return curve->value(pressure);
    }
    return FirmnessCurve::pressure(pressure, firmness);
}

double PressureSmoother::blend(double previous, double next) {
    return previous + (limitUnit(next) - previous) * blendFactor;
}

double PressureSmoother::smooth(double pressure) {
    // The first sample has nothing to blend with and passes through, so a stroke does not have to
    // climb from zero.
    const double result = last ? blend(*last, pressure) : limitUnit(pressure);
    last = result;
    return result;
}

std::optional<PenOutput> StrokeReducer::Result::output() const {
    if (const auto* emittedCase = std::get_if<Emitted>(&value)) {
        return emittedCase->output;
    }
    return std::nullopt;
}

StrokeReducer::StrokeReducer(const ReducerSettings& settings) : settings_(settings) {}

bool StrokeReducer::setSettings(const ReducerSettings& settings) {
    // Keeps one stroke under one set of settings; false means that the new ones were not applied
    // now.
    return settings_.submit(settings, inContact_);
}

std::vector<PenInput> StrokeReducer::ordered(std::span<const PenInput> inputs) {
    // Sorting positions with the position as tie-break keeps equal timestamps in the
    // order given.
    std::vector<std::size_t> positions(inputs.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        positions[i] = i;
    }
    // A NaN timestamp sorts last so the order stays strict; reduce drops such inputs anyway.
    const auto key = [&inputs](std::size_t position) {
        const double timestamp = inputs[position].timestamp;
        return std::isnan(timestamp) ? std::numeric_limits<double>::infinity() : timestamp;
    };
    std::sort(positions.begin(), positions.end(), [&key](std::size_t a, std::size_t b) {
        const double keyA = key(a);
        const double keyB = key(b);
        if (keyA != keyB) {
            return keyA < keyB;
        }
        return a < b;
    });
    std::vector<PenInput> sorted;
    sorted.reserve(inputs.size());
    for (const std::size_t position : positions) {
        sorted.push_back(inputs[position]);
    }
    return sorted;
}

StrokeReducer::Result StrokeReducer::reduce(const PenInput& input, const std::optional<MapRect>& area) {
    // This comes first because the time and position comparisons further on would give meaningless
    // answers for NaN.
    if (!input.isFinite()) {
        return Result::dropped(PenDrop::nonFinite);
    }
    if (input.source == PenInput::Source::predicted) {
        return Result::dropped(PenDrop::predicted);
    }
    if (!area || !usableArea(*area)) {
        return Result::dropped(PenDrop::noArea);
    }
    switch (input.phase) {
        case PenInput::Phase::hover:
            return reduceHover(input, *area);
        case PenInput::Phase::contact:
            // Contact inputs carry no explicit start: the first one while no stroke is open begins
            // it.
            return inContact_ ? continueStroke(input, *area) : beginStroke(input, *area);
        case PenInput::Phase::lift:
            return endStroke(input, *area);
    }
    // Only a phase cast from an unchecked raw value gets here; it is not a sendable input.
    return Result::dropped(PenDrop::nonFinite);
}

PenOutput StrokeReducer::makeOutput(const PenInput& input, const MapRect& area, MapPoint position,
                                    PenOutput::Kind kind, double pressure) {
    const ReducerSettings& settings = settings_.current;
    // Only inputs that yield an output use up a number, so dropped ones leave no gaps in the
    // sequence.
    sequence_ += 1;
    PenOutput output;
    output.sequence = sequence_;
    // Hover outputs carry no stroke, which makes their stroke code 0.
    if (kind != PenOutput::Kind::hover) {
        output.stroke = stroke_;
    }
    output.kind = kind;
    // For an area starting at x = 100 with width 400, position 300 gives 0.5; positions outside
    // the area are pinned to its edge.
    output.unit = MapPoint{limitUnit((position.x - area.x) / area.width),
                           limitUnit((position.y - area.y) / area.height)};
    output.pressure = pressure;
    output.tilt = settings.sendsTilt ? PenTilt::fromAngles(input.altitude, input.azimuth) : PenTilt::zero;
    // The input roll is in radians and is sent as degrees, so pi / 2 becomes 90.
    output.rollDegrees = settings.sendsRoll ? input.roll * 180 / std::numbers::pi : 0;
    output.timestamp = input.timestamp;
    output.estimated = input.estimationIndex.has_value();
    return output;
}

StrokeReducer::Result StrokeReducer::reduceHover(const PenInput& input, const MapRect& area) {
    if (inContact_) {
        return Result::dropped(PenDrop::hoverDuringContact);
    }
    // Only strictly older hovers are refused; several may share a timestamp.
    if (lastHoverTime_ && input.timestamp < *lastHoverTime_) {
        return Result::dropped(PenDrop::outOfOrder);
    }
    lastHoverTime_ = input.timestamp;
    return Result::emitted(makeOutput(input, area, input.point, PenOutput::Kind::hover, 0));
}

StrokeReducer::Result StrokeReducer::beginStroke(const PenInput& input, const MapRect& area) {
    const ReducerSettings& settings = settings_.current;
    inContact_ = true;
    // After the largest number the count restarts at 1, because 0 is the stroke code for no
    // stroke.
    stroke_ = stroke_ == std::numeric_limits<std::uint32_t>::max() ? 1 : stroke_ + 1;
    lastContact_ = ContactMark{input.timestamp, input.point};
    if (settings.tapStability.isEnabled()) {
        // The hold pins the following samples to the touch-down point, so small jitter during a
        // tap does not draw a line.
        hold_ = TapHold{input.point, input.timestamp};
    } else {
        hold_.reset();
    }
    smoother_.reset();
    double pressure = input.pressure;
    if (settings.smoothsPressure) {
        pressure = limitUnit(input.pressure);
        // Seeds the smoother with the unblended first pressure, which the next sample is then
        // blended against.
        smoother_.last = pressure;
    }
    PenOutput output =
        makeOutput(input, area, input.point, PenOutput::Kind::contact, settings.mapPressure(pressure));
    output.begins = true;
    // No earlier pressure is passed, because this sample was not blended and a correction of it
    // must not be either.
    remember(input, output, std::nullopt);
    return Result::emitted(output);
}

StrokeReducer::Result StrokeReducer::continueStroke(const PenInput& input, const MapRect& area) {
    const ReducerSettings& settings = settings_.current;
    if (lastContact_) {
        if (input.timestamp < lastContact_->time) {
            return Result::dropped(PenDrop::outOfOrder);
        }
        // Both time and position must match. A new position at the same time is accepted, while a
        // sample that differs only in pressure or angles is dropped.
        if (input.timestamp == lastContact_->time && input.point == lastContact_->point) {
            return Result::dropped(PenDrop::duplicate);
        }
    }
    // Stores the raw point rather than the held one, so the duplicate check compares what the pen
    // really reported.
    lastContact_ = ContactMark{input.timestamp, input.point};

    MapPoint position = input.point;
    if (hold_) {
        const double dx = input.point.x - hold_->point.x;
        const double dy = input.point.y - hold_->point.y;
        const double distance = std::sqrt(dx * dx + dy * dy);
        // Both limits must hold. Once the hold is released it does not return during this stroke,
        // even if the pen comes back to its starting point.
        if (distance < settings.tapStability.radius() &&
            input.timestamp - hold_->since < TapStability::holdWindow) {
            position = hold_->point;
        } else {
            // Once the pen has moved away or the tap window has passed, it is a stroke.
            hold_.reset();
        }
    }

    double pressure = input.pressure;
    std::optional<double> smoothPrior;
    if (settings.smoothsPressure) {
        // Must be read before smooth overwrites it: a later correction repeats the blend from this
        // same starting value.
        smoothPrior = smoother_.last;
        pressure = smoother_.smooth(input.pressure);
    }
    const PenOutput output =
        makeOutput(input, area, position, PenOutput::Kind::contact, settings.mapPressure(pressure));
    remember(input, output, smoothPrior);
    return Result::emitted(output);
}

StrokeReducer::Result StrokeReducer::endStroke(const PenInput& input, const MapRect& area) {
    if (!inContact_) {
        return Result::dropped(PenDrop::liftWithoutContact);
    }
    // A lift while the hold lasts ends exactly where the stroke began, so a tap stays a single
    // point.
    const MapPoint position = hold_ ? hold_->point : input.point;
    PenInput stamped = input;
    if (lastContact_) {
        // A lift stamped earlier than the last contact is moved up to that time instead of being
        // dropped, so the stroke still ends and its times never run backwards.
        stamped.timestamp = std::max(input.timestamp, lastContact_->time);
    }
    const PenOutput output = makeOutput(stamped, area, position, PenOutput::Kind::lift, 0);
    remember(stamped, output, std::nullopt);

    inContact_ = false;
    lastContact_.reset();
    hold_.reset();
    smoother_.reset();
    // Waiting settings are taken only after the lift output has been built, so the whole stroke
    // uses the old ones.
    settings_.settle();
    return Result::emitted(output);
}

void StrokeReducer::remember(const PenInput& input, const PenOutput& output,
                             std::optional<double> smoothPrior) {
    // Without an estimation index no later correction could be matched to the output.
    if (!input.estimationIndex || !output.stroke) {
        return;
    }
    correctable_.push_back(Correctable{*input.estimationIndex, output.sequence, *output.stroke,
                                       output.timestamp, output.kind == PenOutput::Kind::lift, smoothPrior});
    // Removes entries from the front up to the first one still inside the time window, measured
    // from the newest output.
    const double cutoff = output.timestamp - correctionWindow;
    const auto firstKept =
        std::find_if(correctable_.begin(), correctable_.end(),
                     [cutoff](const Correctable& entry) { return !(entry.timestamp < cutoff); });
    correctable_.erase(correctable_.begin(), firstKept);
    // The count is capped as well, in case many samples arrive within the window; the oldest go
    // first.
    if (correctable_.size() > maxCorrectable) {
        const auto excess = static_cast<std::ptrdiff_t>(correctable_.size() - maxCorrectable);
        correctable_.erase(correctable_.begin(), correctable_.begin() + excess);
    }
}

std::optional<PenCorrection> StrokeReducer::correction(std::int64_t index, std::optional<double> pressure,
                                                       std::optional<double> altitude,
                                                       std::optional<double> azimuth, bool final) {
    // Searching from the back picks the latest output when an index occurs more than once.
    const auto newestFirst = std::find_if(correctable_.rbegin(), correctable_.rend(),
                                          [index](const Correctable& entry) { return entry.index == index; });
    if (newestFirst == correctable_.rend()) {
        return std::nullopt;
    }
    // A copy, because the entry may be erased before its fields are used in the result.
    const Correctable entry = *newestFirst;
    // The base of a reverse iterator points one element past the one it refers to, so it is
    // advanced first. For a match on the last element, base alone would be end().
    const auto position = std::next(newestFirst).base();

    std::optional<double> correctedPressure;
    // A lift keeps its pressure of 0, whatever value arrives later.
    if (!entry.isLift && pressure && std::isfinite(*pressure)) {
        double value = limitUnit(*pressure);
        if (entry.smoothPrior) {
            // Repeats the blend the original sample went through. The smoother itself is not
            // touched, so outputs already made after this one keep their pressure.
            value = PressureSmoother::blend(*entry.smoothPrior, value);
        }
        correctedPressure = settings_.current.mapPressure(value);
    }
    const auto finiteOrNone = [](std::optional<double> angle) {
        return angle && std::isfinite(*angle) ? angle : std::nullopt;
    };
    const std::optional<double> correctedAltitude = finiteOrNone(altitude);
    const std::optional<double> correctedAzimuth = finiteOrNone(azimuth);

    // An update with nothing usable is ignored and its entry stays for a later one, but a final
    // update is reported even when it brings no values.
    if (!correctedPressure && !correctedAltitude && !correctedAzimuth && !final) {
        return std::nullopt;
    }
    // After the final update no more are expected for this entry; until then it can be corrected
    // repeatedly.
    if (final) {
        correctable_.erase(position);
    }
    return PenCorrection{entry.sequence,    entry.stroke,     correctedPressure,
                         correctedAltitude, correctedAzimuth, final};
}

bool StrokeReducer::reset() {
    // The stroke is abandoned without a lift output. The sequence and stroke counters are kept, so
    // numbering continues after the reset.
    inContact_ = false;
    lastContact_.reset();
    lastHoverTime_.reset();
    hold_.reset();
    correctable_.clear();
    smoother_.reset();
    return settings_.settle();
}

}  // namespace tablet_mapping
