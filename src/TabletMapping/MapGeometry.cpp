/*
 * Holds the arithmetic for points, sizes, rectangles and unit regions. The make functions refuse
 * unusable numbers, but the types are plain aggregates that can also be filled directly, and
 * subrect and pointAtUnit compute without checking. AspectFit builds on these: it finds a centred
 * unit region and applies it to a rectangle, falling back to the whole when the numbers do not
 * work out.
 */
#include "TabletMapping/MapGeometry.h"

#include <algorithm>
#include <cmath>

namespace tablet_mapping {

namespace {

// Upper end of a unit region, allowing rounding noise from callers that sum fractions.
constexpr double kRegionEndTolerance = 1.000000001;

double clampAxis(double coordinate, double origin, double size) {
    if (!std::isfinite(coordinate)) {
        return origin;
    }
    const double atLeastOrigin = std::max(coordinate, origin);
    // An axis from 100 with size 50 ends at 149. A size below 1 has no last position after the
    // origin, so the origin is returned.
    const double lastOffset = size - 1;
    if (lastOffset >= 0) {
        return std::min(atLeastOrigin, origin + lastOffset);
    }
    return origin;
}

}  // namespace

bool MapPoint::isFinite() const {
    return std::isfinite(x) && std::isfinite(y);
}

std::optional<MapSize> MapSize::make(double width, double height) {
    // The finite checks are needed beside the comparisons, because NaN <= 0 is false.
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return MapSize{width, height};
}

std::optional<UnitRegion> UnitRegion::make(double x, double y, double width, double height) {
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return std::nullopt;
    }
    if (!std::isfinite(width) || !std::isfinite(height)) {
        return std::nullopt;
    }
    if (x < 0 || y < 0) {
        return std::nullopt;
    }
    if (width < minimumSide || height < minimumSide) {
        return std::nullopt;
    }
    // With x 0.6 and width 0.4000000005 the sum is within the tolerance, and the return below
    // trims the width to 0.4 so that the region ends at 1.
    if (x + width > kRegionEndTolerance || y + height > kRegionEndTolerance) {
        return std::nullopt;
    }
    return UnitRegion{x, y, std::min(width, 1 - x), std::min(height, 1 - y)};
}

std::optional<MapRect> MapRect::make(double x, double y, double width, double height) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) {
        return std::nullopt;
    }
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return MapRect{x, y, width, height};
}

MapRect MapRect::subrect(const UnitRegion& region) const {
    return MapRect{x + region.x * width, y + region.y * height, region.width * width, region.height * height};
}

MapPoint MapRect::center() const {
    return MapPoint{x + width * 0.5, y + height * 0.5};
}

MapPoint MapRect::pointAtUnit(MapPoint unitPoint) const {
    return MapPoint{x + unitPoint.x * width, y + unitPoint.y * height};
}

MapPoint MapRect::clamp(MapPoint point) const {
    return MapPoint{clampAxis(point.x, x, width), clampAxis(point.y, y, height)};
}

UnitRegion AspectFit::region(MapSize source, MapSize target) {
    // Below 1 the target is narrower than the source and the width is cut; otherwise the height
    // is. A 16:10 source and a 4:3 target give about 0.833, so the region is 0.833 wide with 0.083
    // left on each side.
    const double ratio = (target.width / target.height) / (source.width / source.height);
    if (ratio < 1) {
        const double inset = (1 - ratio) * 0.5;
        if (std::isfinite(inset) && std::isfinite(ratio) && ratio > 0) {
            return UnitRegion{inset, 0, ratio, 1};
        }
        // Reached when the ratio is zero or negative, for example with a target width of 0.
        return UnitRegion::whole;
    }
    // Also reached when the ratio is NaN; the checks below then refuse it.
    const double inverse = 1 / ratio;
    // A 4:3 source and a 16:9 target give a ratio of about 1.333, so the height is 0.75 with 0.125
    // left above and below. An infinite ratio has an inverse of 0 and ends at the whole square.
    const double inset = (1 - inverse) * 0.5;
    if (std::isfinite(inset) && std::isfinite(inverse) && inverse > 0) {
        return UnitRegion{0, inset, 1, inverse};
    }
    return UnitRegion::whole;
}

MapRect AspectFit::rect(const MapRect& rect, MapSize shape) {
    const MapRect candidate = rect.subrect(region(rect.size(), shape));
    // An unusable shape already gives the whole region, so this mostly catches a bad input
    // rectangle, which is then handed back unchanged; the result is only as usable as that input.
    if (MapRect::make(candidate.x, candidate.y, candidate.width, candidate.height)) {
        return candidate;
    }
    return rect;
}

}  // namespace tablet_mapping
