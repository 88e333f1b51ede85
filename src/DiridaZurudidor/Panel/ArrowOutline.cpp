#include "DiridaZurudidor/Panel/ArrowOutline.h"

#include <algorithm>

namespace dirida_zurudidor::panel {

ArrowOutline ArrowOutline::make(const ScreenRect& rect, const ArrowPlace& arrow) {
    using Kind = Element::Kind;
    // The outline is drawn as for an arrow on the top side, in (u, v): u along the
    // arrow's side from its left or top end, v away from that side into the body.
    // Each point is then laid onto the rectangle for the side the arrow is on.
    const bool across = arrow.side == ArrowSide::left || arrow.side == ArrowSide::right;
    const double length = across ? rect.height : rect.width;
    const double depth = across ? rect.width : rect.height;
    const auto place = [&](double u, double v) -> ScreenPoint {
        switch (arrow.side) {
            case ArrowSide::top:
                return {rect.x + u, rect.y + v};
            case ArrowSide::bottom:
                return {rect.x + u, rect.maxY() - v};
            case ArrowSide::left:
                return {rect.x + v, rect.y + u};
            case ArrowSide::right:
                return {rect.maxX() - v, rect.y + u};
        }
        return {};
    };

    ArrowOutline outline;
    const double top = arrowHeight;
    const double r = std::min({maxRadius, (depth - arrowHeight) / 2, length / 2});
    // The tip points where it is asked, its base kept on the side; when the limits cross
    // the far one wins.
    const double t = std::min(length - arrowHalfBase, std::max(arrow.offset, arrowHalfBase));
    // A corner beside the arrow's base gives way to it: near a screen corner the tip
    // reaches an item closer to the end of its side than the whole corner would let it.
    const double rStart = std::clamp(t - arrowHalfBase, 0.0, r);
    const double rEnd = std::clamp(length - arrowHalfBase - t, 0.0, r);
    outline.radius = r;
    outline.tip = t;
    outline.apex = place(t, 0.4);

    auto& e = outline.elements;
    const auto add = [&](Kind kind, ScreenPoint to, ScreenPoint via = {}, double radius = 0) {
        e.push_back({kind, to, via, radius});
    };
    add(Kind::move, place(rStart, top));
    add(Kind::line, place(t - arrowHalfBase, top));
    add(Kind::line, place(t - 1.6, 1.2));
    // The rounded tip: its apex lies 0.4 pt inside the rectangle's edge.
    add(Kind::quad, place(t + 1.6, 1.2), place(t, -0.4));
    add(Kind::line, place(t + arrowHalfBase, top));
    add(Kind::line, place(length - rEnd, top));
    add(Kind::corner, place(length, top), place(length, top + rEnd), rEnd);
    add(Kind::line, place(length, depth - r));
    add(Kind::corner, place(length, depth), place(length - r, depth), r);
    add(Kind::line, place(r, depth));
    add(Kind::corner, place(0, depth), place(0, depth - r), r);
    add(Kind::line, place(0, top + rStart));
    add(Kind::corner, place(0, top), place(rStart, top), rStart);
    add(Kind::close, {});
    return outline;
}

}  // namespace dirida_zurudidor::panel
