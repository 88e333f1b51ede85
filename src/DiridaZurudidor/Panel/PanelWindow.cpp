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

ArrowSide PanelPlacement::sideFacing(const ScreenRect& item, const ScreenRect& screen) {
    // A tray item sits this close to its edge at least (a cursor standing in for an
    // item has no size of its own).
    constexpr double trayReach = 32;
    const double top = item.y - screen.y;
    const double bottom = screen.maxY() - item.maxY();
    const double left = item.x - screen.x;
    const double right = screen.maxX() - item.maxX();
    if (std::min(top, bottom) <= std::max(item.height, trayReach)) {
        return top <= bottom ? ArrowSide::top : ArrowSide::bottom;
    }
    const double nearest = std::min({top, bottom, left, right});
    if (top == nearest) {
        return ArrowSide::top;
    }
    if (bottom == nearest) {
        return ArrowSide::bottom;
    }
    return left == nearest ? ArrowSide::left : ArrowSide::right;
}

PanelPlacement PanelPlacement::make(const std::optional<ScreenRect>& item, ScreenPoint cursor,
                                    const std::optional<ScreenRect>& screen) {
    const ScreenRect button = item && item->width > 0 && item->height > 0
                                  ? *item
                                  : ScreenRect{cursor.x, cursor.y, 0, 0};
    const ScreenRect bounds = screen.value_or(button);
    PanelPlacement placement;
    auto& arrow = placement.arrow;
    arrow.side = sideFacing(button, bounds);
    if (arrow.side == ArrowSide::top || arrow.side == ArrowSide::bottom) {
        // Centred on the item, kept inside the screen on both sides; on a screen too
        // narrow for both the right-hand limit wins.
        placement.x = std::min(bounds.maxX() - edgeMargin - width,
                               std::max(button.midX() - width / 2, bounds.x + edgeMargin));
        arrow.offset = button.midX() - placement.x;
        placement.pin = arrow.side == ArrowSide::top ? PanelPin{button.maxY() + itemGap, false}
                                                     : PanelPin{button.y - itemGap, true};
    } else {
        placement.x = arrow.side == ArrowSide::left ? button.maxX() + itemGap
                                                    : button.x - itemGap - placement.windowWidth();
        // The arrow as near the pinned end as the corner lets it, the panel reaching
        // into the larger part of the screen.
        if (button.midY() - bounds.y <= bounds.maxY() - button.midY()) {
            placement.pin = {std::max(bounds.y + edgeMargin, button.midY() - arrowReach), false};
            arrow.offset = button.midY() - placement.pin.y;
        } else {
            placement.pin = {std::min(bounds.maxY() - edgeMargin, button.midY() + arrowReach), true};
            arrow.offset = placement.pin.y - button.midY();
            arrow.fromBottom = true;
        }
    }
    if (screen) {
        placement.maxHeight =
            std::max(0.0, placement.pin.bottom ? placement.pin.y - (screen->y + edgeMargin)
                                               : screen->maxY() - edgeMargin - placement.pin.y);
    }
    return placement;
}

double PanelPlacement::windowWidth() const {
    return arrow.side == ArrowSide::left || arrow.side == ArrowSide::right ? width + arrowDepth : width;
}

std::optional<double> PanelPlacement::contentLimit() const {
    if (!maxHeight) {
        return std::nullopt;
    }
    const bool strip = arrow.side == ArrowSide::top || arrow.side == ArrowSide::bottom;
    return std::max(0.0, *maxHeight - (strip ? arrowDepth : 0));
}

namespace {

bool inside(ScreenPoint point, const ScreenRect& rect) {
    return point.x >= rect.x && point.x < rect.maxX() && point.y >= rect.y && point.y < rect.maxY();
}

}  // namespace

bool pressClosesPanel(ScreenPoint at, const ScreenRect& panel, const std::optional<ScreenRect>& item) {
    return !inside(at, panel) && !(item && inside(at, *item));
}

ScreenRect pinnedPanelFrame(const ScreenRect& frame, const std::optional<PanelPin>& pin,
                            const core::MacMotion::HeightOwner& owner, bool visible) {
    // The glide's rule decides the height; the pinned edge is ours to keep.
    const auto sized =
        core::MacMotion::resizedFrame({frame.x, frame.y, frame.width, frame.height}, owner, visible);
    return {frame.x, pin ? pin->topFor(sized.height) : frame.y, sized.width, sized.height};
}

}  // namespace dirida_zurudidor::panel
