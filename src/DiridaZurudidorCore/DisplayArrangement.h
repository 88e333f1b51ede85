#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "MorvitReceiver/ReceiverStatus.h"
#include "TabletMapping/MapGeometry.h"

namespace dirida_zurudidor_core {

// The settings window's picture of the displays: their frames scaled into the
// picture, the part the pen covers, and the words for that part.
struct DisplayArrangement {
    DisplayArrangement() = delete;

    using Rect = tablet_mapping::MapRect;

    // A display in global coordinates (points, y growing upwards).
    struct Display {
        std::string name;
        Rect frame;
        bool isMain = false;
        bool operator==(const Display&) const = default;
    };
    // A display in the picture (origin top left, y growing downwards).
    struct Placed {
        std::string name;
        Rect rect;
        bool isMain = false;
        bool operator==(const Placed&) const = default;
    };

    static constexpr std::size_t maxDisplays = 16;

    static std::vector<Placed> place(std::span<const Display> displays, double width, double height,
                                     double margin);
    // The covered rectangle in display coordinates; none without displays.
    static std::optional<Rect> bounds(std::span<const Display> displays, bool allDisplays,
                                      const tablet_mapping::UnitRegion& region);
    static std::string areaText(const std::optional<morvit_receiver::ReceiverStatus::Mapping>& mapping);
    static tablet_mapping::UnitRegion unitRegion(
        const std::optional<morvit_receiver::ReceiverStatus::Mapping>& mapping);
};

}  // namespace dirida_zurudidor_core
