/*
 * Computes window motion as plain numbers, with the caller supplying the time. A Plan picks the
 * curves, delays and poses of a change; a Glide then follows one Curve at a time, through aim to
 * set a target and valueAt for each frame. valueAt also stores position and velocity, and aim
 * relies on them to redirect a running motion without a jump. Spring offers the closed solution
 * that both the settling time and the glide use.
 */
#include "DiridaZurudidorCore/MacMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dirida_zurudidor_core {

namespace {

// h with (1 + h)·e^(−h) = settleFraction, by 60 halvings of [0, 50], the upper end.
double springSettleTime() {
    // The expression is what remains of a critically damped spring's offset when released at rest,
    // with h as omega times time. It only falls as h grows, so halving finds the single crossing,
    // about 6.64. Computed once, on first use.
    static const double h = [] {
        double low = 0;
        double high = 50;
        for (int i = 0; i < 60; ++i) {
            const double middle = (low + high) / 2;
            if ((1 + middle) * std::exp(-middle) > MacMotion::Spring::settleFraction) {
                low = middle;
            } else {
                high = middle;
            }
        }
        return high;
    }();
    return h;
}

struct Bezier {
    double x1, y1, x2, y2;
    // The curve's end points are fixed at 0 and 1, so only the two middle control values are
    // passed.
    static double at(double t, double p1, double p2) {
        const double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    }
};

Bezier controlPoints(MacMotion::Curve::Kind kind) {
    switch (kind) {
        case MacMotion::Curve::Kind::easeIn:
            return {0.42, 0, 1, 1};
        case MacMotion::Curve::Kind::easeOut:
            return {0, 0, 0.58, 1};
        case MacMotion::Curve::Kind::easeInOut:
        case MacMotion::Curve::Kind::spring:
            break;
    }
    return {0.42, 0, 0.58, 1};
}

}  // namespace

double MacMotion::Curve::duration() const {
    if (!std::isfinite(value) || value <= 0) {
        return 0;
    }
    if (kind == Kind::spring) {
        // A response of 0.45 s gives an omega of about 13.96 and settles to 1 percent after about
        // 0.475 s.
        return springSettleTime() / Spring{value}.omega();
    }
    return value;
}

std::optional<double> MacMotion::Curve::progress(double fraction) const {
    if (kind == Kind::spring) {
        return std::nullopt;
    }
    const double x = std::clamp(fraction, 0.0, 1.0);
    const Bezier curve = controlPoints(kind);
    double low = 0;
    double high = 1;
    double middle = 0.5;
    // Finds the curve parameter whose x equals the fraction, since progress is y at a given x, not
    // at a given parameter. Halving works because x never decreases for these control points.
    for (int i = 0; i < 40; ++i) {
        middle = (low + high) / 2;
        if (Bezier::at(middle, curve.x1, curve.x2) < x) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return Bezier::at(middle, curve.y1, curve.y2);
}

std::optional<double> MacMotion::Curve::response() const {
    return kind == Kind::spring ? std::optional(value) : std::nullopt;
}

MacMotion::Plan MacMotion::Plan::make(bool reduceMotion) {
    if (reduceMotion) {
        // Values follow the field order of Plan, and each pose is opacity, offsetY, blur, scale.
        // Here the poses change opacity alone, so nothing slides, blurs or scales.
        return {Curve::easeOut(reducedResizeDuration),
                0,
                Curve::easeInOut(reducedDuration),
                {0, 0, 0, 1},
                Curve::easeInOut(reducedDuration),
                {0, 0, 0, 1},
                false};
    }
    return {Curve::spring(resizeResponse),
            MacMotion::resizeDelay,
            Curve::easeIn(exitDuration),
            {0, 0, exitBlur, exitScale},
            Curve::spring(arriveResponse),
            {0, arriveOffset, arriveBlur, 1},
            true};
}

double MacMotion::Plan::arrivalDelay(int index, std::optional<int> cap) const {
    if (!staggers) {
        return 0;
    }
    const int i = std::max(index, 0);
    // With a cap of 4, rows from index 3 on share the delay 3 * 0.055 + 0.09 = 0.255 s. A cap
    // below 1 counts as 1, and a negative index as 0.
    const int position = cap ? std::min(i, std::max(*cap, 1) - 1) : i;
    return position * staggerStep + staggerBase;
}

double MacMotion::Plan::arrivalEnd(int index, std::optional<int> cap) const {
    return arrivalDelay(index, cap) + arrive.duration();
}

double MacMotion::Plan::longestDuration() const {
    // Compares the curves alone; resize and arrival delays are not included.
    return std::max({resize.duration(), arrive.duration(), exit.duration()});
}

double MacMotion::Spring::omega() const {
    return 2 * std::numbers::pi / response;
}

double MacMotion::Spring::damping() const {
    // Twice omega, which is critical damping for unit mass with the stiffness omega squared.
    return 4 * std::numbers::pi / response;
}

// Evaluates the exact solution from the segment's start rather than stepping, so the frame rate
// does not affect the path.
MacMotion::Spring::State MacMotion::Spring::state(double offset, double velocity, double after) const {
    const double w = omega();
    const double decay = std::exp(-w * after);
    const double k = velocity + w * offset;
    return {decay * (offset + after * k), decay * (velocity - after * w * k)};
}

void MacMotion::HeightOwner::set(double height, bool visible) {
    // A hidden window or an unusable height gives up ownership, after which claim may take it
    // again.
    owned = visible && std::isfinite(height) ? std::optional(height) : std::nullopt;
}

void MacMotion::HeightOwner::claim(double height) {
    if (!owned && std::isfinite(height)) {
        owned = height;
    }
}

void MacMotion::Glide::reset(double to) {
    if (!std::isfinite(to)) {
        return;
    }
    *this = make(to);
}

void MacMotion::Glide::comeToRest() {
    if (std::isfinite(target)) {
        value = target;
    }
    velocity = 0;
    segment.reset();
}

void MacMotion::Glide::aim(double at, const Curve& curve, double now, double delay) {
    if (!std::isfinite(at) || !std::isfinite(now) || !std::isfinite(delay)) {
        return;
    }
    // A segment that has not begun keeps its start time, so repeated calls cannot postpone it. A
    // running one is first advanced to now, while target still holds the old goal that valueAt
    // measures from; this may finish it, so running is read afterwards. The new delay counts only
    // when neither applies.
    std::optional<double> waitingStart;
    bool running = false;
    if (segment) {
        if (now < segment->start) {
            waitingStart = segment->start;
        } else {
            valueAt(now);
            running = segment.has_value();
        }
    }
    if (std::abs(at - value) < settleDistance && std::abs(velocity) < settleSpeed) {
        value = at;
        target = at;
        velocity = 0;
        segment.reset();
        return;
    }
    target = at;
    if (running) {
        segment = Segment{curve, now, value, velocity};
    } else if (waitingStart) {
        segment = Segment{curve, *waitingStart, value, 0};
    } else {
        segment = Segment{curve, now + std::max(delay, 0.0), value, 0};
    }
}

double MacMotion::Glide::valueAt(double time) {
    if (!segment || !std::isfinite(time) || time <= segment->start) {
        return value;
    }
    const double elapsed = time - segment->start;
    // This refers into segment, so it must not be used once comeToRest has cleared that.
    const Curve& curve = segment->curve;
    if (curve.kind != Curve::Kind::spring) {
        const double d = curve.duration();
        if (d > 0 && elapsed < d) {
            const double fraction = elapsed / d;
            const double p = *curve.progress(fraction);
            // Velocity comes from the slope over the next thousandth of the duration, so a spring
            // aimed midway can take it over.
            const double q = *curve.progress(std::min(fraction + 0.001, 1.0));
            value = segment->from + (target - segment->from) * p;
            velocity = (target - segment->from) * (q - p) / (0.001 * d);
        } else {
            comeToRest();
        }
        return value;
    }
    const double start = segment->from - target;
    const Spring::State state = Spring{curve.value}.state(start, segment->startVelocity, elapsed);
    // A change of sign means the spring has passed its target, as strong incoming speed can cause;
    // it stops there instead of overshooting. Starting exactly on the target with speed left ends
    // the same way.
    const bool crossed = start * state.offset < 0 || (start == 0 && state.offset != 0);
    if (crossed || (std::abs(state.offset) < settleDistance && std::abs(state.velocity) < settleSpeed) ||
        !std::isfinite(state.offset)) {
        comeToRest();
    } else {
        value = target + state.offset;
        velocity = state.velocity;
    }
    return value;
}

MacMotion::Rect MacMotion::topStrip(const Rect& frame, double height) {
    // Keeps the top edge in place: y 100 with height 400, cut to 300, gives y 200, and the top
    // stays at 500.
    return {frame.x, frame.y + frame.height - height, frame.width, height};
}

MacMotion::Rect MacMotion::resizedFrame(const Rect& frame, const HeightOwner& owner, bool visible) {
    // Differences under half a point leave the frame as it is.
    if (visible && owner.owned && std::abs(frame.height - *owner.owned) >= 0.5) {
        return topStrip(frame, *owner.owned);
    }
    return frame;
}

}  // namespace dirida_zurudidor_core
