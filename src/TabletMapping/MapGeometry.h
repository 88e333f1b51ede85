#pragma once

#include <algorithm>
#include <optional>

namespace tablet_mapping {

// A unit coordinate or a pressure kept within [0, 1] (NaN passes through unchanged).
inline double limitUnit(double value) {
    return std::clamp(value, 0.0, 1.0);
}

// A point in the global display space (or in unit coordinates where a caller says so).
struct MapPoint {
    double x = 0;
    double y = 0;

    // Neither coordinate infinite nor NaN.
    bool isFinite() const;

    bool operator==(const MapPoint&) const = default;
};

struct MapSize {
    double width = 0;
    double height = 0;

    // None unless both sides are finite and greater than 0.
    static std::optional<MapSize> make(double width, double height);

    double aspect() const { return width / height; }

    bool operator==(const MapSize&) const = default;
};

// A rectangle inside the unit square, in fractions of the rectangle it is applied to.
struct UnitRegion {
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;

    static constexpr double minimumSide = 0.05;
    static const UnitRegion whole;

    // None unless the region is finite, starts inside the square, has sides of at least
    // minimumSide and ends within 1 (an overshoot up to 1e-9 is trimmed to end at 1).
    static std::optional<UnitRegion> make(double x, double y, double width, double height);

    bool operator==(const UnitRegion&) const = default;
};

inline constexpr UnitRegion UnitRegion::whole{0, 0, 1, 1};

// A rectangle of origin and size. Positions are whole units: the last position
// inside on each axis is origin + size - 1.
struct MapRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // The fallback of the pen path when a display rectangle fails its check.
    static const MapRect unit;

    // None unless all four values are finite and both sides are greater than 0.
    static std::optional<MapRect> make(double x, double y, double width, double height);

    // The part of this rectangle that the region names; unchecked.
    MapRect subrect(const UnitRegion& region) const;
    MapPoint center() const;
    MapPoint pointAtUnit(MapPoint unitPoint) const;
    // Unchecked.
    MapSize size() const { return MapSize{width, height}; }
    // The nearest position inside; a non-finite coordinate becomes the origin's.
    MapPoint clamp(MapPoint point) const;

    bool operator==(const MapRect&) const = default;
};

inline constexpr MapRect MapRect::unit{0, 0, 1, 1};

// The centred part of one shape that has another shape's aspect ratio.
struct AspectFit {
    AspectFit() = delete;

    // The centred region of `source` whose aspect ratio equals the target's; the whole
    // square when a side is zero, infinite or NaN.
    static UnitRegion region(MapSize source, MapSize target);
    // The largest centred sub-rectangle of `rect` with the shape's aspect ratio, or `rect`
    // itself when that would not be a usable rectangle.
    static MapRect rect(const MapRect& rect, MapSize shape);
};

}  // namespace tablet_mapping
