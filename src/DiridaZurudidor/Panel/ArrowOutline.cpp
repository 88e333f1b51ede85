#include "DiridaZurudidor/Panel/ArrowOutline.h"

#include <algorithm>

namespace dirida_zurudidor::panel {

ArrowOutline ArrowOutline::make(const ScreenRect& rect, double arrowX) {
    using Kind = Element::Kind;
    ArrowOutline outline;
    const double minX = rect.x;
    const double minY = rect.y;
    const double maxX = rect.maxX();
    const double maxY = rect.maxY();
    const double top = minY + arrowHeight;
    const double r = std::min({maxRadius, (rect.height - arrowHeight) / 2, rect.width / 2});
    // The arrow never reaches into a rounded corner; when the limits cross the right one wins.
    const double t = std::min(maxX - r - arrowHalfBase, std::max(minX + arrowX, minX + r + arrowHalfBase));
    outline.radius = r;
    outline.tipX = t;

    auto& e = outline.elements;
    e.push_back({Kind::move, {minX + r, top}, {}, 0});
    e.push_back({Kind::line, {t - arrowHalfBase, top}, {}, 0});
    e.push_back({Kind::line, {t - 1.6, minY + 1.2}, {}, 0});
    // The rounded tip: its apex lies 0.4 pt below the top edge of the rectangle.
    e.push_back({Kind::quad, {t + 1.6, minY + 1.2}, {t, minY - 0.4}, 0});
    e.push_back({Kind::line, {t + arrowHalfBase, top}, {}, 0});
    e.push_back({Kind::line, {maxX - r, top}, {}, 0});
    e.push_back({Kind::corner, {maxX, top}, {maxX, top + r}, r});
    e.push_back({Kind::line, {maxX, maxY - r}, {}, 0});
    e.push_back({Kind::corner, {maxX, maxY}, {maxX - r, maxY}, r});
    e.push_back({Kind::line, {minX + r, maxY}, {}, 0});
    e.push_back({Kind::corner, {minX, maxY}, {minX, maxY - r}, r});
    e.push_back({Kind::line, {minX, top + r}, {}, 0});
    e.push_back({Kind::corner, {minX, top}, {minX + r, top}, r});
    e.push_back({Kind::close, {}, {}, 0});
    return outline;
}

}  // namespace dirida_zurudidor::panel
