#pragma once

#include <cstdint>
#include <optional>

#include "Base/Time.h"
#include "DiridaZurudidorCore/MacMotion.h"

namespace dirida_zurudidor::panel {

namespace core = dirida_zurudidor_core;

// Screen rectangles in the desktop's coordinates: y grows downwards, so y is
// the top edge.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// When the tray panel opens and closes. A click on the tray item that closed
// the panel (through the outside-click monitor or the panel losing focus) must
// not open it again through the item's own action that follows: a close
// guards reopening for 0.25 s.
struct PanelToggle {
    static constexpr base::Duration reopenGuard = base::Duration::milliseconds(250);
    // How long "Mark this moment" highlights the closed item.
    static constexpr base::Duration flashTime = base::Duration::milliseconds(350);

    enum class Click { closed, opened, ignored };

    bool shown = false;
    // None stands for "never closed".
    std::optional<base::Instant> closedAt;

    // A left or right press on the tray item. panelVisible: the panel window
    // is mapped. opened means the owner now places and shows the panel.
    Click toggle(base::Instant now, bool panelVisible);
    // Whether the owner goes on to show the panel; marks it shown.
    bool show();
    // Whether a close happened (the owner hides the panel, drops its content
    // and calls its closed hook); nothing when not shown.
    bool close(base::Instant now);

    // Flashing the item for a mark: only while the panel is closed; after
    // flashTime the highlight goes only if the panel is still closed.
    bool flashStarts() const { return !shown; }
    bool flashEnds() const { return !shown; }
};

// The panel's edge that faces the tray item and carries the arrow: top under a
// tray along the top of the screen, bottom over one along the bottom, left and
// right beside a tray down the left or right edge.
enum class ArrowSide : std::uint8_t { top, bottom, left, right };

// Where along its side the arrow's tip points: `offset` points from the side's
// left end (top and bottom sides) or from its top end (left and right sides), or
// from its bottom end when `fromBottom` is set, so that a panel growing upwards
// keeps its arrow where it was.
struct ArrowPlace {
    ArrowSide side = ArrowSide::top;
    double offset = 170;
    bool fromBottom = false;

    // The tip's distance from the left or top end of a side `length` long.
    double along(double length) const { return fromBottom ? length - offset : offset; }
    bool operator==(const ArrowPlace&) const = default;
};

// The edge of the panel that stays where it is while its height changes: the
// one nearest the item, so that the arrow keeps pointing at it.
struct PanelPin {
    double y = 0;
    // The bottom edge (the panel grows upwards), else the top edge.
    bool bottom = false;

    // The top edge of a panel of this height.
    double topFor(double height) const { return bottom ? y - height : y; }
    bool operator==(const PanelPin&) const = default;
};

// Where the panel goes: on the screen beside the tray item (or the cursor when
// the tray gives no geometry), on whichever edge of the screen the tray lies,
// with the arrow on the side facing the item and a 3 point gap between them.
// Under and over the item the panel is centred on it and kept 6 points inside the
// screen; beside it the panel hangs from the item when the item is in the upper
// half of the screen and stands on it otherwise.
struct PanelPlacement {
    static constexpr double width = 340;
    static constexpr double edgeMargin = 6;
    static constexpr double itemGap = 3;
    static constexpr double initialArrowX = 170;
    // How far the arrow stands out of the panel's body.
    static constexpr double arrowDepth = 9;
    // The closest the tip comes to the end of its side: the body's corner radius
    // and the arrow's half base.
    static constexpr double arrowReach = 24;

    double x = 0;
    PanelPin pin;
    ArrowPlace arrow{ArrowSide::top, initialArrowX, false};
    // How tall the panel may grow and stay on the screen (its far edge 6 points
    // inside the visible area); none without a screen.
    std::optional<double> maxHeight;

    // item: the tray item's rectangle, none or empty when the tray gives no
    // geometry (the cursor stands in); screen: the visible area of the item's
    // screen, none when there is no screen (the item's rectangle stands in).
    static PanelPlacement make(const std::optional<ScreenRect>& item, ScreenPoint cursor,
                               const std::optional<ScreenRect>& screen);
    // Which edge of the screen the tray lies on: the top or the bottom where the item
    // touches it (within its own height, or 32 points for a smaller item or the
    // cursor), as a tray in a corner is usually part of a horizontal panel; else the
    // nearest edge. An item outside the visible area (in a strip its panel reserves)
    // is nearest the edge it lies beyond.
    static ArrowSide sideFacing(const ScreenRect& item, const ScreenRect& screen);

    // The window is wider than the content by the arrow when the arrow is on a side.
    double windowWidth() const;
    // The content's share of maxHeight: the arrow strip takes its part on the top or bottom.
    std::optional<double> contentLimit() const;
    // The window's frame for a height.
    ScreenRect frame(double height) const { return {x, pin.topFor(height), windowWidth(), height}; }

    bool operator==(const PanelPlacement&) const = default;
};

// A left or right press somewhere on the desktop while the panel is open
// closes it, unless it lands in the panel itself or on the tray item (whose
// own action toggles the panel).
bool pressClosesPanel(ScreenPoint at, const ScreenRect& panel, const std::optional<ScreenRect>& item);

// Every frame given to the panel: while the height glide owns a height the
// frame takes it, and the pinned edge stays where it is whatever height
// arrives, so only the far edge moves as the content grows or shrinks.
ScreenRect pinnedPanelFrame(const ScreenRect& frame, const std::optional<PanelPin>& pin,
                            const core::MacMotion::HeightOwner& owner, bool visible);

}  // namespace dirida_zurudidor::panel
