#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "TabletMapping/MapGeometry.h"

namespace tablet_mapping {

// A one-parameter family of pressure responses: firmness -1 is softest, 0 the straight
// line, +1 firmest. Each curve is the quadratic Bezier from (0, 0) through a control
// point to (1, 1), read as output over input.
struct FirmnessCurve {
    FirmnessCurve() = delete;

    static constexpr double amplitude = 0.45;

    // Non-finite gives 0; otherwise limited to -1...1.
    static double clamp(double firmness);
    // The Bezier control point of a firmness, as (x, y).
    static MapPoint controlPoint(double firmness);
    // The response to a pressure, within 0...1; a non-finite pressure gives 0.
    static double pressure(double pressure, double firmness);
    // The firmness whose control point this is, limited to -1...1; 0 for non-finite input.
    static double firmness(double controlX, double controlY);
};

// A monotone cubic pressure curve through 2 to 9 points, from x = 0 to x = 1.
class PressureSpline {
public:
    static constexpr std::size_t minPoints = 2;
    static constexpr std::size_t maxPoints = 9;

    // None unless the count is within minPoints...maxPoints, every coordinate is finite and
    // within 0...1, x starts exactly at 0, ends exactly at 1 and strictly increases.
    static std::optional<PressureSpline> make(std::span<const MapPoint> points);
    // The smooth approximation of a firmness curve through five points.
    static PressureSpline withFirmness(double firmness);
    // Through (0, 0) and (1, 1).
    static const PressureSpline& linear();

    // One tangent per point, limited so the curve does not overshoot its points.
    static std::vector<double> slopesFor(std::span<const MapPoint> points);

    const std::vector<MapPoint>& points() const { return points_; }
    const std::vector<double>& slopes() const { return slopes_; }

    // The curve at `input` (limited to 0...1); the result is within 0...1.
    double value(double input) const;

    bool operator==(const PressureSpline&) const = default;

private:
    explicit PressureSpline(std::vector<MapPoint> points);

    std::vector<MapPoint> points_;
    std::vector<double> slopes_;
};

}  // namespace tablet_mapping
