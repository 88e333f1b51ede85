#pragma once

#include <cstdint>
#include <vector>

#include "DiridaZurudidor/Panel/PanelWindow.h"

namespace dirida_zurudidor::panel {

// The outline of the panel: a rounded body under a 9 pt strip holding a small
// arrow with a rounded tip that points at the tray item. y grows downwards.
struct ArrowOutline {
    static constexpr double arrowHeight = 9;
    static constexpr double arrowHalfBase = 10;
    static constexpr double maxRadius = 14;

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
    double tipX = 0;
    std::vector<Element> elements;

    // Heights of arrowHeight or less are not drawn (the content never has them).
    static ArrowOutline make(const ScreenRect& rect, double arrowX);
};

}  // namespace dirida_zurudidor::panel
