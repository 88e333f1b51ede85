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

PanelPlacement PanelPlacement::make(const std::optional<ScreenRect>& item, ScreenPoint cursor,
                                    const std::optional<ScreenRect>& screen) {
    const ScreenRect button = item && item->width > 0 && item->height > 0
                                  ? *item
                                  : ScreenRect{cursor.x, cursor.y, 0, 0};
    const ScreenRect bounds = screen.value_or(button);
    PanelPlacement placement;
    placement.x = std::min(bounds.maxX() - edgeMargin - width,
                           std::max(button.midX() - width / 2, bounds.x + edgeMargin));
    placement.arrowX = button.midX() - placement.x;
    placement.top = button.maxY() + gapBelowItem;
    if (screen) {
        placement.maxHeight = std::max(0.0, screen->maxY() - edgeMargin - placement.top);
    }
    return placement;
}

namespace {

bool inside(ScreenPoint point, const ScreenRect& rect) {
    return point.x >= rect.x && point.x < rect.maxX() && point.y >= rect.y && point.y < rect.maxY();
}

}  // namespace

bool pressClosesPanel(ScreenPoint at, const ScreenRect& panel, const std::optional<ScreenRect>& item) {
    return !inside(at, panel) && !(item && inside(at, *item));
}

ScreenRect pinnedPanelFrame(const ScreenRect& frame, std::optional<double> anchorTop,
                            const core::MacMotion::HeightOwner& owner, bool visible) {
    // The glide's rule decides the height; the top edge is ours to keep.
    const auto sized =
        core::MacMotion::resizedFrame({frame.x, frame.y, frame.width, frame.height}, owner, visible);
    return {frame.x, anchorTop.value_or(frame.y), sized.width, sized.height};
}

}  // namespace dirida_zurudidor::panel
