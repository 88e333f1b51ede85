#pragma once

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

// Where the panel goes: its left edge, its top edge and the arrow tip, from
// the tray item's rectangle (or the cursor when the tray gives no geometry)
// and the visible area of the item's screen.
struct PanelPlacement {
    static constexpr double width = 340;
    static constexpr double edgeMargin = 6;
    static constexpr double gapBelowItem = 3;
    static constexpr double initialArrowX = 170;

    double x = 0;
    double top = 0;
    double arrowX = initialArrowX;
    // How tall the panel may grow and stay on the screen (its bottom edge 6
    // points inside the visible area); none without a screen.
    std::optional<double> maxHeight;

    // item: the tray item's rectangle, none or empty when the tray gives no
    // geometry (the cursor stands in); screen: the visible area of the item's
    // screen, none when there is no screen (the item's rectangle stands in).
    static PanelPlacement make(const std::optional<ScreenRect>& item, ScreenPoint cursor,
                               const std::optional<ScreenRect>& screen);

    bool operator==(const PanelPlacement&) const = default;
};

// A left or right press somewhere on the desktop while the panel is open
// closes it, unless it lands in the panel itself or on the tray item (whose
// own action toggles the panel).
bool pressClosesPanel(ScreenPoint at, const ScreenRect& panel, const std::optional<ScreenRect>& item);

// Every frame given to the panel: while the height glide owns a height the
// frame takes it, and the top edge stays at the anchor whatever height
// arrives, so only the bottom edge moves as the content grows or shrinks.
ScreenRect pinnedPanelFrame(const ScreenRect& frame, std::optional<double> anchorTop,
                            const core::MacMotion::HeightOwner& owner, bool visible);

}  // namespace dirida_zurudidor::panel
