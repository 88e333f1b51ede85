#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Base/ClosedRange.h"
#include "TabletMapping/Clamped.h"
#include "TabletMapping/MapGeometry.h"
#include "TabletProtocol/EnumRawCheck.h"

namespace tablet_mapping {

using tablet_protocol::allCases;
using tablet_protocol::fromRaw;

enum class MappingMode : std::uint8_t {
    screen = 0,  // absolute mapping onto an area
    mouse = 1,   // relative pointer motion
};

// Bounds of the relative gain.
struct MouseGain {
    MouseGain() = delete;

    static constexpr base::ClosedRange<double> range{0.25, 3};
    static constexpr double standard = 1;

    // Non-finite gives the standard gain; otherwise limited to `range`.
    static double clamp(double gain);
};

using ClampedGain = Clamped<double, &MouseGain::clamp>;

enum class MapArea : std::uint8_t {
    whole = 0,
    centreHalf = 1,
    leftHalf = 2,
    rightHalf = 3,
};

// The fixed part of the target that an area preset covers.
UnitRegion unitRegion(MapArea area);

enum class MapDisplays : std::uint8_t {
    main = 0,
    all = 1,
};

// Where the iPad wants its surface placed.
struct MappingPlacement {
    MapArea area = MapArea::whole;
    MapDisplays displays = MapDisplays::main;
    bool keepsShape = true;
    bool accelerates = true;

    static const MappingPlacement defaultValue;

    bool operator==(const MappingPlacement&) const = default;
};

inline constexpr MappingPlacement MappingPlacement::defaultValue{MapArea::whole, MapDisplays::main, true,
                                                                 true};

// What the pen mapper applies. The gain is clamped on construction and on every assignment.
struct MappingSettings {
    MappingMode mode = MappingMode::screen;
    ClampedGain gain{MouseGain::standard};
    // The iPad's drawing surface in its own units: the aspect for keepsShape in screen
    // mode, the scale of movement in mouse mode.
    std::optional<MapSize> surface;
    UnitRegion region = UnitRegion::whole;
    // The target rectangle; the mapper's display rectangle when absent.
    std::optional<MapRect> bounds;
    bool keepsShape = true;
    bool accelerates = true;

    static const MappingSettings& defaultValue();

    // Takes the placement's area (screen mode) and flags; mode, gain and surface stay.
    void applyPlacement(const MappingPlacement& placement, const std::optional<MapRect>& allDisplays);
    // Maps the whole surface exactly onto `rect` in screen mode, without keeping shape.
    void retarget(const MapRect& rect);

    bool operator==(const MappingSettings&) const = default;
};

}  // namespace tablet_mapping

template <>
struct base::EnumCases<tablet_mapping::MappingMode> {
    using MappingMode = tablet_mapping::MappingMode;
    static constexpr std::array all{MappingMode::screen, MappingMode::mouse};
};

template <>
struct base::EnumCases<tablet_mapping::MapArea> {
    using MapArea = tablet_mapping::MapArea;
    static constexpr std::array all{MapArea::whole, MapArea::centreHalf, MapArea::leftHalf,
                                    MapArea::rightHalf};
};

template <>
struct base::EnumCases<tablet_mapping::MapDisplays> {
    using MapDisplays = tablet_mapping::MapDisplays;
    static constexpr std::array all{MapDisplays::main, MapDisplays::all};
};
