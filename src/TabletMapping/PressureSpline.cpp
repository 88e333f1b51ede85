/*
 * Shapes pen pressure with either a single-parameter Bezier curve or a cubic spline through given
 * points. The Bezier is evaluated by solving its x equation for t and then computing y at that t.
 * The spline computes one tangent per point at construction, limits the tangents so that segments
 * do not overshoot, and later evaluates only the segment that holds the input. Points from callers
 * pass the checks in make, while the built-in curves use the private constructor directly with
 * points that already fit its rules.
 */
#include "TabletMapping/PressureSpline.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tablet_mapping {

namespace {

// Below this the quadratic term vanishes and x(t) is linear in t.
constexpr double kLinearEpsilon = 1e-9;
// Smallest step between points used as a divisor.
constexpr double kMinimumStep = 0.000001;
// Fritsch-Carlson: tangents whose ratios to the secant exceed this circle overshoot.
constexpr double kOvershootLimitSquared = 9;

bool unitCoordinate(double value) {
    return std::isfinite(value) && value >= 0 && value <= 1;
}

}  // namespace

double FirmnessCurve::clamp(double firmness) {
    if (!std::isfinite(firmness)) {
        return 0;
    }
    return std::clamp(firmness, -1.0, 1.0);
}

MapPoint FirmnessCurve::controlPoint(double firmness) {
    // The point slides along the diagonal from (0.05, 0.95) at firmness -1 to (0.95, 0.05) at +1,
    // so x and y always add up to 1.
    const double shift = amplitude * clamp(firmness);
    return MapPoint{0.5 + shift, 0.5 - shift};
}

double FirmnessCurve::pressure(double pressure, double firmness) {
    if (!std::isfinite(pressure)) {
        return 0;
    }
    const double p = limitUnit(pressure);
    const MapPoint control = controlPoint(firmness);
    // With control x written as c, x(t) = (1 - 2c)t^2 + 2ct, and this is its quadratic
    // coefficient. For firmness 1 and pressure 0.5 it is -0.9, t comes out near 0.308 and the
    // response near 0.116.
    const double a = 1 - 2 * control.x;
    double t = p;
    // Firmness 0 puts the control point at 0.5, where the general formula would divide by zero;
    // here t is simply the pressure.
    if (std::fabs(a) < kLinearEpsilon) {
        if (control.x > 0) {
            t = p / (2 * control.x);
        }
    } else {
        // The exact discriminant is not negative for pressures in 0...1, so the limit only catches
        // rounding before the square root.
        const double discriminant = std::max(4 * control.x * control.x + 4 * a * p, 0.0);
        t = (std::sqrt(discriminant) - 2 * control.x) / (2 * a);
    }
    t = limitUnit(t);
    return limitUnit(t * t + control.y * 2 * t * (1 - t));
}

double FirmnessCurve::firmness(double controlX, double controlY) {
    if (!std::isfinite(controlX) || !std::isfinite(controlY)) {
        return 0;
    }
    // Inverts controlPoint: x and y shift by equal and opposite amounts, so their difference is
    // twice the shift. For (0.95, 0.05) this is 0.9 / 0.9 = 1.
    const double quotient = ((controlX - 0.5) - (controlY - 0.5)) / (2 * amplitude);
    // Finite but huge coordinates can still overflow in the subtraction.
    if (!std::isfinite(quotient)) {
        return 0;
    }
    return std::clamp(quotient, -1.0, 1.0);
}

// The slopes are computed from the member, not the moved-from parameter, which relies on points_
// being declared before slopes_.
PressureSpline::PressureSpline(std::vector<MapPoint> points)
    : points_(std::move(points)), slopes_(slopesFor(points_)) {}

std::optional<PressureSpline> PressureSpline::make(std::span<const MapPoint> points) {
    if (points.size() < minPoints || points.size() > maxPoints) {
        return std::nullopt;
    }
    for (const MapPoint& point : points) {
        if (!unitCoordinate(point.x) || !unitCoordinate(point.y)) {
            return std::nullopt;
        }
    }
    // Exact ends mean that each input limited to 0...1 falls inside some segment.
    if (points.front().x != 0 || points.back().x != 1) {
        return std::nullopt;
    }
    // Strictly rising x gives every segment a positive width, which value divides by.
    for (std::size_t k = 1; k < points.size(); ++k) {
        if (!(points[k].x > points[k - 1].x)) {
            return std::nullopt;
        }
    }
    return PressureSpline(std::vector<MapPoint>(points.begin(), points.end()));
}

PressureSpline PressureSpline::withFirmness(double firmness) {
    std::vector<MapPoint> points;
    for (const double x : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        points.push_back(MapPoint{x, FirmnessCurve::pressure(x, firmness)});
    }
    return PressureSpline(std::move(points));
}

// Never destroyed: the receiver's queue may read it while the process ends.
const PressureSpline& PressureSpline::linear() {
    // Both tangents are 1 here, so the cubic reduces to y = x.
    static const PressureSpline* const spline = new PressureSpline(std::vector<MapPoint>{{0, 0}, {1, 1}});
    return *spline;
}

std::vector<double> PressureSpline::slopesFor(std::span<const MapPoint> points) {
    const std::size_t count = points.size();
    if (count < 2) {
        return std::vector<double>(count, 0.0);
    }
    std::vector<double> secants(count - 1);
    for (std::size_t k = 0; k + 1 < count; ++k) {
        secants[k] = (points[k + 1].y - points[k].y) / std::max(points[k + 1].x - points[k].x, kMinimumStep);
    }

    std::vector<double> tangents(count);
    tangents.front() = secants.front();
    tangents.back() = secants.back();
    for (std::size_t k = 1; k + 1 < count; ++k) {
        const double before = secants[k - 1];
        const double after = secants[k];
        // Where the direction changes or a neighbour is flat, a level tangent keeps the curve from
        // passing beyond the point.
        tangents[k] = before * after <= 0 ? 0 : (before + after) / 2;
    }

    for (std::size_t k = 0; k + 1 < count; ++k) {
        const double secant = secants[k];
        // A flat segment stays flat only with level tangents at both ends, and its zero secant
        // could not be a divisor below.
        if (secant == 0) {
            tangents[k] = 0;
            tangents[k + 1] = 0;
            continue;
        }
        const double alpha = tangents[k] / secant;
        const double beta = tangents[k + 1] / secant;
        const double radiusSquared = alpha * alpha + beta * beta;
        if (radiusSquared > kOvershootLimitSquared) {
            // Shrinks both tangents by one factor, back onto the circle of radius 3. Ratios 4 and
            // 3 have radius 5, so tau is 0.6 and they become 2.4 and 1.8. The next segment starts
            // from the reduced right tangent.
            const double tau = 3 / std::sqrt(radiusSquared);
            tangents[k] = tau * alpha * secant;
            tangents[k + 1] = tau * beta * secant;
        }
    }
    return tangents;
}

double PressureSpline::value(double input) const {
    if (!std::isfinite(input)) {
        return 0;
    }
    const double v = limitUnit(input);
    const std::size_t last = points_.size() - 1;
    std::size_t k = last - 1;
    for (std::size_t i = 0; i < last; ++i) {
        // An input exactly on an inner point uses the segment to its left, at t = 1.
        if (v <= points_[i + 1].x) {
            k = i;
            break;
        }
    }
    const MapPoint& start = points_[k];
    const MapPoint& end = points_[k + 1];
    double step = end.x - start.x;
    if (!(step > 0)) {
        step = kMinimumStep;
    }
    const double t = (v - start.x) / step;
    const double t2 = t * t;
    const double t3 = t2 * t;
    // Cubic Hermite form: the tangents are per unit of x while t runs 0...1 across the segment,
    // hence the factor step.
    const double y = (2 * t3 - 3 * t2 + 1) * start.y + (t3 - 2 * t2 + t) * step * slopes_[k] +
                     (-2 * t3 + 3 * t2) * end.y + (t3 - t2) * step * slopes_[k + 1];
    if (!std::isfinite(y)) {
        return 0;
    }
    return limitUnit(y);
}

}  // namespace tablet_mapping
