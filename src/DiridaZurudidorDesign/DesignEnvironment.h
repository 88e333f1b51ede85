#pragma once

#include <memory>
#include <optional>

#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/Motion.h"

namespace dirida_zurudidor_design {

// What a container tells the views inside it about how to draw: a small value handed
// down to each child (never a global). A view outside any window surface gets the
// defaults below.
struct DesignEnvironment {
    MenuGlass menuGlass = MenuGlass::liquid;
    // The menu panel's narrower row label column.
    bool compact = false;
    // Set by a tile for its content: codes and buttons take their on-tile form.
    bool onTile = false;
    // The application's override of the desktop's reduce-motion setting; unset follows it.
    std::optional<bool> reduceMotionOverride;
    // The desktop's own reduce-motion setting, as read when the window was made.
    bool systemReduceMotion = false;
    // Content below is appearing as part of an arrival.
    bool arriving = false;
    // Seconds until the enclosing arrival comes to rest (0 when nothing arrives).
    double arrivalSettles = 0;

    // The clock animations read; none means the process's steady clock.
    std::shared_ptr<MotionClock> clock;

    bool reduceMotion() const { return reduceMotionOverride.value_or(systemReduceMotion); }
    double now() const { return (clock ? clock : MotionClock::steady())->now(); }
    MacMotion::Plan plan() const { return MacMotion::Plan::make(reduceMotion()); }

    DesignEnvironment withGlass(MenuGlass glass) const { auto e = *this; e.menuGlass = glass; return e; }
    DesignEnvironment withCompact(bool on) const { auto e = *this; e.compact = on; return e; }
    DesignEnvironment withOnTile(bool on) const { auto e = *this; e.onTile = on; return e; }
    DesignEnvironment withArriving(bool on) const { auto e = *this; e.arriving = on; return e; }
    DesignEnvironment withArrivalSettles(double seconds) const { auto e = *this; e.arrivalSettles = seconds; return e; }

    bool operator==(const DesignEnvironment&) const = default;
};

}  // namespace dirida_zurudidor_design
