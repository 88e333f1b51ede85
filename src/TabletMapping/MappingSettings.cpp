/*
 * Keeps the mouse gain within its range and turns a requested placement into the region and bounds
 * of the mapping settings.
 */
#include "TabletMapping/MappingSettings.h"

#include <cmath>

namespace tablet_mapping {

double MouseGain::clamp(double gain) {
    // NaN compares false with both limits, so without this test it would be returned unchanged.
    if (!std::isfinite(gain)) {
        return standard;
    }
    if (gain <= range.lowerBound) {
        return range.lowerBound;
    }
    if (gain > range.upperBound) {
        return range.upperBound;
    }
    return gain;
}

UnitRegion unitRegion(MapArea area) {
    switch (area) {
        case MapArea::whole:
            return UnitRegion::whole;
        case MapArea::centreHalf:
            return UnitRegion{0.25, 0.25, 0.5, 0.5};
        case MapArea::leftHalf:
            return UnitRegion{0, 0, 0.5, 1};
        case MapArea::rightHalf:
            return UnitRegion{0.5, 0, 0.5, 1};
    }
    return UnitRegion::whole;
}

const MappingSettings& MappingSettings::defaultValue() {
    static const MappingSettings settings{};
    return settings;
}

void MappingSettings::applyPlacement(const MappingPlacement& placement,
                                     const std::optional<MapRect>& allDisplays) {
    // In mouse mode the requested area and displays have no effect: the cursor may roam the whole
    // target.
    if (mode == MappingMode::mouse) {
        region = UnitRegion::whole;
        bounds.reset();
    } else {
        region = unitRegion(placement.area);
        // Without bounds the mapper falls back to its own display, which also happens when all
        // displays are asked for but no rectangle was supplied.
        bounds = placement.displays == MapDisplays::all ? allDisplays : std::nullopt;
    }
    keepsShape = placement.keepsShape;
    accelerates = placement.accelerates;
}

void MappingSettings::retarget(const MapRect& rect) {
    mode = MappingMode::screen;
    bounds = rect;
    region = UnitRegion::whole;
    keepsShape = false;
}

}  // namespace tablet_mapping
