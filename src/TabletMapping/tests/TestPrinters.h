/*
 * Lets GoogleTest print geometry values in failed assertions; it finds PrintTo by
 * argument-dependent lookup, so the overloads have to stay in the namespace of their types.
 */
#pragma once

#include <ostream>

#include "TabletMapping/MapGeometry.h"

// Readable failure messages for the geometry values.
namespace tablet_mapping {

inline void PrintTo(const MapPoint& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << ")";
}
inline void PrintTo(const MapSize& s, std::ostream* os) {
    *os << s.width << " x " << s.height;
}
inline void PrintTo(const MapRect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}
inline void PrintTo(const UnitRegion& r, std::ostream* os) {
    *os << "unit(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

}  // namespace tablet_mapping
