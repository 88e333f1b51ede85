#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "Base/Time.h"
#include "DiridaZurudidorCore/MacMotion.h"

namespace dirida_zurudidor::panel {

namespace core = dirida_zurudidor_core;

struct ScreenPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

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
    // The left and top edges are inside, the right and bottom ones outside.
    bool contains(ScreenPoint point) const {
        return point.x >= x && point.x < maxX() && point.y >= y && point.y < maxY();
    }
    // The smallest rectangle holding both.
    ScreenRect united(const ScreenRect& other) const;
    bool operator==(const ScreenRect&) const = default;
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

// Where along its side the arrow's tip points: `offset` points from the side's left
// end (top and bottom sides) or from its top end (left and right sides).
struct ArrowPlace {
    ArrowSide side = ArrowSide::top;
    double offset = 170;
    bool operator==(const ArrowPlace&) const = default;
};

// The edge of the panel that stays where it is while its height changes: the
// one nearest the item, so that the arrow keeps pointing at it. Beside a tray down
// a side of the screen the panel also keeps within a band of the screen: a panel
// too tall to hang from (or stand on) the item there slides up (or down) to stay
// whole on the screen, its arrow moving along its side to the item.
struct PanelPin {
    double y = 0;
    // The bottom edge (the panel grows upwards), else the top edge.
    bool bottom = false;
    // The band's top and bottom edges; none: no band.
    std::optional<std::pair<double, double>> band;

    // The top edge of a panel of this height; at the band's top when it is taller than the band.
    double topFor(double height) const;
    bool operator==(const PanelPin&) const = default;
};

// What is known of the tray that holds the item, for telling which edge of the
// screen it runs along when the item alone does not say (an item in a corner).
struct TrayShape {
    // The tray's own window on the desktop; none when unknown.
    std::optional<ScreenRect> frame;
    // The screen edge whose strip the tray reserves for itself, as the side of the
    // panel that would face it; none when it reserves none.
    std::optional<ArrowSide> reserved;
    bool operator==(const TrayShape&) const = default;
};

// Where the panel goes: on the screen beside the tray item (or the cursor when
// the tray gives no geometry), on whichever edge of the screen the tray lies,
// with the arrow on the side facing the item and a 3 point gap between them.
// Under and over the item the panel is centred on it; beside it the panel hangs
// from the item when the item is in the upper half of the screen and stands on it
// otherwise, sliding along the screen's side as far as it must to stay whole on it.
// The panel keeps 6 points inside the screen, less where the arrow could not reach
// an item near a corner otherwise: the tip points at the item's middle.
struct PanelPlacement {
    static constexpr double width = 340;
    static constexpr double edgeMargin = 6;
    static constexpr double itemGap = 3;
    static constexpr double initialArrowX = 170;
    // How far the arrow stands out of the panel's body.
    static constexpr double arrowDepth = 9;
    // How far from the end of its side the tip may come with the body's corner
    // fully rounded: the corner radius and the arrow's half base.
    static constexpr double arrowReach = 24;

    double x = 0;
    PanelPin pin;
    ArrowSide side = ArrowSide::top;
    // The item's middle along the arrow's side (x for the top and bottom sides, y for
    // the left and right ones), in the desktop's coordinates: where the tip points.
    double target = initialArrowX;
    // How tall the panel may grow and stay on the screen (its far edge 6 points
    // inside the visible area); none without a screen.
    std::optional<double> maxHeight;

    // item: the tray item's rectangle, none or empty when the tray gives no
    // geometry (the cursor stands in); screen: the visible area of the item's
    // screen, none when there is no screen (the item's rectangle stands in);
    // tray: what is known of the tray's shape.
    static PanelPlacement make(const std::optional<ScreenRect>& item, ScreenPoint cursor,
                               const std::optional<ScreenRect>& screen, const TrayShape& tray = {});
    // Which edge of the screen the tray lies on. The item in a strip outside the visible
    // area lies beyond the edge its tray reserves; else the edge the tray says it
    // reserves; else a tray at least twice as long one way as the other (two items or
    // more) runs along the nearer edge of those its length lies along; else the top or the bottom where the item touches it
    // (within its own height, or 32 points for a smaller item or the cursor), as a
    // tray in a corner is usually part of a horizontal panel; else the nearest edge.
    static ArrowSide sideFacing(const ScreenRect& item, const ScreenRect& screen, const TrayShape& tray = {});

    // The window is wider than the content by the arrow when the arrow is on a side.
    double windowWidth() const;
    // The content's share of maxHeight: the arrow strip takes its part on the top or bottom.
    std::optional<double> contentLimit() const;
    // The window's frame for a height.
    ScreenRect frame(double height) const { return {x, pin.topFor(height), windowWidth(), height}; }
    // The arrow of a panel whose window lies at `frame` (where the window manager put
    // it, which may not be where it was asked to go): pointing at the target.
    ArrowPlace arrowFor(const ScreenRect& frame) const;

    bool operator==(const PanelPlacement&) const = default;
};

// A left or right press somewhere on the desktop while the panel is open
// closes it, unless it lands in the panel itself or on the tray item (whose
// own action toggles the panel). Where the panel was while it glided holds
// presses too (`judgePress`, GlideTrail.h).
bool pressClosesPanel(ScreenPoint at, const ScreenRect& panel, const std::optional<ScreenRect>& item);

// A screen of the desktop: where it lies in points (as windows are placed on it)
// and how many of the display server's pixels make a point there.
struct ScreenScale {
    ScreenRect points;
    double ratio = 1;
};
// A place given in the display server's own pixels (where a watch of the desktop's
// clicks says a press was) in points: each screen keeps its top-left corner where
// its pixels have it and the rest shrinks by its ratio. A place off every screen
// takes the first screen's ratio; with no screen, pixels are points.
ScreenPoint pointsOfPixels(ScreenPoint pixels, std::span<const ScreenScale> screens);

// Every frame given to the panel: while the height glide owns a height the
// frame takes it, and the pinned edge stays where it is whatever height
// arrives, so only the far edge moves as the content grows or shrinks.
ScreenRect pinnedPanelFrame(const ScreenRect& frame, const std::optional<PanelPin>& pin,
                            const core::MacMotion::HeightOwner& owner, bool visible);

}  // namespace dirida_zurudidor::panel
