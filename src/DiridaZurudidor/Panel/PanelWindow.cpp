#include "DiridaZurudidor/Panel/PanelWindow.h"

#include <algorithm>

namespace dirida_zurudidor::panel {

PanelToggle::Click PanelToggle::toggle(base::Instant now, bool panelVisible) {
    if (shown && panelVisible) {
        close(now);
        return Click::closed;
    }
    if (closedAt && now - *closedAt <= reopenGuard) {
        return Click::ignored;
    }
    // Hidden some other way while still marked shown: close first, then open.
    close(now);
    return Click::opened;
}

bool PanelToggle::show() {
    if (shown) {
        return false;
    }
    shown = true;
    return true;
}

bool PanelToggle::close(base::Instant now) {
    if (!shown) {
        return false;
    }
    shown = false;
    closedAt = now;
    return true;
}

double PanelPin::topFor(double height) const {
    const double top = bottom ? y - height : y;
    // The band's top wins over its bottom: a panel taller than the band starts at its top.
    return band ? std::max(band->first, std::min(top, band->second - height)) : top;
}

ArrowSide PanelPlacement::sideFacing(const ScreenRect& item, const ScreenRect& screen, const TrayShape& tray) {
    // A tray item sits this close to its edge at least (a cursor standing in for an
    // item has no size of its own).
    constexpr double trayReach = 32;
    const auto nearestOf = [](double top, double bottom, double left, double right) {
        const double nearest = std::min({top, bottom, left, right});
        if (top == nearest) {
            return ArrowSide::top;
        }
        if (bottom == nearest) {
            return ArrowSide::bottom;
        }
        return left == nearest ? ArrowSide::left : ArrowSide::right;
    };
    const double top = item.y - screen.y;
    const double bottom = screen.maxY() - item.maxY();
    const double left = item.x - screen.x;
    const double right = screen.maxX() - item.maxX();
    // The item's middle outside the visible area: in the strip its tray reserves there.
    const double midTop = item.midY() - screen.y;
    const double midBottom = screen.maxY() - item.midY();
    const double midLeft = item.midX() - screen.x;
    const double midRight = screen.maxX() - item.midX();
    if (std::min({midTop, midBottom, midLeft, midRight}) < 0) {
        return nearestOf(midTop, midBottom, midLeft, midRight);
    }
    if (tray.reserved) {
        return *tray.reserved;
    }
    // A tray's window holding one item is about as wide as tall, whichever way the tray
    // runs (a little padding one way or the other): only one twice as long as it is
    // deep, with two items or more, tells.
    if (tray.frame && tray.frame->height >= 2 * tray.frame->width) {
        return left <= right ? ArrowSide::left : ArrowSide::right;
    }
    if ((tray.frame && tray.frame->width >= 2 * tray.frame->height) ||
        std::min(top, bottom) <= std::max(item.height, trayReach)) {
        return top <= bottom ? ArrowSide::top : ArrowSide::bottom;
    }
    return nearestOf(top, bottom, left, right);
}

PanelPlacement PanelPlacement::make(const std::optional<ScreenRect>& item, ScreenPoint cursor,
                                    const std::optional<ScreenRect>& screen, const TrayShape& tray) {
    const ScreenRect button = item && item->width > 0 && item->height > 0
                                  ? *item
                                  : ScreenRect{cursor.x, cursor.y, 0, 0};
    const ScreenRect bounds = screen.value_or(button);
    PanelPlacement placement;
    placement.side = sideFacing(button, bounds, tray);
    const bool across = placement.side == ArrowSide::top || placement.side == ArrowSide::bottom;
    // Along the arrow's side: the item's middle, and the span the panel keeps within: 6
    // points inside the screen, less near an end where the tip could not reach the item
    // with the body's corner whole, but never off the screen.
    const double middle = across ? button.midX() : button.midY();
    const double start = across ? bounds.x : bounds.y;
    const double end = across ? bounds.maxX() : bounds.maxY();
    const double low = std::max(start, std::min(start + edgeMargin, middle - arrowReach));
    const double high = std::min(end, std::max(end - edgeMargin, middle + arrowReach));
    placement.target = middle;
    if (across) {
        // Centred on the item, kept inside the span; on a screen too narrow for the panel
        // the right-hand limit wins.
        placement.x = std::min(high - width, std::max(middle - width / 2, low));
        placement.pin = placement.side == ArrowSide::top ? PanelPin{button.maxY() + itemGap, false, {}}
                                                         : PanelPin{button.y - itemGap, true, {}};
    } else {
        placement.x = placement.side == ArrowSide::left ? button.maxX() + itemGap
                                                        : button.x - itemGap - placement.windowWidth();
        // The arrow as near the pinned end as the corner lets it, the panel reaching into
        // the larger part of the screen, and sliding back along the side when it is too
        // tall for that part.
        const bool hangs = middle - bounds.y <= bounds.maxY() - middle;
        placement.pin = {hangs ? middle - arrowReach : middle + arrowReach, !hangs, {}};
        if (screen) {
            placement.pin.band = std::pair{low, high};
        }
    }
    if (screen) {
        placement.maxHeight = std::max(0.0, !across                ? high - low
                                            : placement.pin.bottom ? placement.pin.y - (screen->y + edgeMargin)
                                                                   : screen->maxY() - edgeMargin - placement.pin.y);
    }
    return placement;
}

ArrowPlace PanelPlacement::arrowFor(const ScreenRect& frame) const {
    const bool across = side == ArrowSide::top || side == ArrowSide::bottom;
    return {side, target - (across ? frame.x : frame.y)};
}

double PanelPlacement::windowWidth() const {
    return side == ArrowSide::left || side == ArrowSide::right ? width + arrowDepth : width;
}

std::optional<double> PanelPlacement::contentLimit() const {
    if (!maxHeight) {
        return std::nullopt;
    }
    const bool strip = side == ArrowSide::top || side == ArrowSide::bottom;
    return std::max(0.0, *maxHeight - (strip ? arrowDepth : 0));
}

ScreenRect ScreenRect::united(const ScreenRect& other) const {
    const double left = std::min(x, other.x);
    const double top = std::min(y, other.y);
    return {left, top, std::max(maxX(), other.maxX()) - left, std::max(maxY(), other.maxY()) - top};
}

bool pressClosesPanel(ScreenPoint at, const ScreenRect& panel, const std::optional<ScreenRect>& item) {
    return !panel.contains(at) && !(item && item->contains(at));
}

ScreenPoint pointsOfPixels(ScreenPoint pixels, std::span<const ScreenScale> screens) {
    const auto on = [&pixels](const ScreenScale& screen) {
        const ScreenRect& points = screen.points;
        return ScreenRect{points.x, points.y, points.width * screen.ratio, points.height * screen.ratio}
            .contains(pixels);
    };
    if (screens.empty()) {
        return pixels;
    }
    const auto found = std::ranges::find_if(screens, on);
    const ScreenScale& screen = found != screens.end() ? *found : screens.front();
    const double ratio = screen.ratio > 0 ? screen.ratio : 1;
    return {screen.points.x + (pixels.x - screen.points.x) / ratio,
            screen.points.y + (pixels.y - screen.points.y) / ratio};
}

ScreenRect pinnedPanelFrame(const ScreenRect& frame, const std::optional<PanelPin>& pin,
                            const core::MacMotion::HeightOwner& owner, bool visible) {
    // The glide's rule decides the height; the pinned edge is ours to keep.
    const auto sized =
        core::MacMotion::resizedFrame({frame.x, frame.y, frame.width, frame.height}, owner, visible);
    return {frame.x, pin ? pin->topFor(sized.height) : frame.y, sized.width, sized.height};
}

}  // namespace dirida_zurudidor::panel
