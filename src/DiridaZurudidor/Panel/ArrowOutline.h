#pragma once

#include <cstdint>
#include <vector>

#include "DiridaZurudidor/Panel/PanelWindow.h"

namespace dirida_zurudidor::panel {

// The outline of the panel: a rounded body beside a 9 pt strip holding a small
// arrow with a rounded tip that points at the tray item. The strip lies along
// the side the arrow is on (the top for a tray along the top of the screen). y
// grows downwards.
struct ArrowOutline {
    static constexpr double arrowHeight = PanelPlacement::arrowDepth;
    static constexpr double arrowHalfBase = 10;
    static constexpr double maxRadius = 14;
    static_assert(maxRadius + arrowHalfBase == PanelPlacement::arrowReach);

    struct Element {
        enum class Kind : std::uint8_t { move, line, quad, corner, close };
        Kind kind = Kind::move;
        // The end point of move, line and quad; the corner point of corner.
        ScreenPoint to;
        // The control point of quad; the end point of corner's arc.
        ScreenPoint via;
        // corner: a circular arc of this radius tangent to the two edges that meet at `to`.
        double radius = 0;
        bool operator==(const Element&) const = default;
    };

    double radius = 0;
    // The tip's distance along its side from the side's left or top end, once kept
    // clear of the rounded corners.
    double tip = 0;
    // The apex of the rounded tip.
    ScreenPoint apex;
    std::vector<Element> elements;

    // Rectangles no deeper than the arrow strip across it are not drawn (the content
    // never has them).
    static ArrowOutline make(const ScreenRect& rect, const ArrowPlace& arrow);
};

}  // namespace dirida_zurudidor::panel
