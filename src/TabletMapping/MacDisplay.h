#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "TabletMapping/MapGeometry.h"

namespace tablet_mapping {

// One active display: its id, its bounds in the global display space and whether it is the main one.
struct MacDisplay {
    std::uint32_t id = 0;
    MapRect frame;
    bool isMain = false;

    // The rectangle spanning the first DisplayChoice::maxDisplays displays; none for an
    // empty list or when the span is not a finite rectangle of positive size.
    static std::optional<MapRect> unionRect(std::span<const MacDisplay> displays);

    bool operator==(const MacDisplay&) const = default;
};

// Picks one display by id, with a fall-back.
struct DisplayChoice {
    DisplayChoice() = delete;

    // Only this many entries of a display list are ever considered.
    static constexpr std::size_t maxDisplays = 32;

    struct Resolved {
        MacDisplay display;
        // A wanted id was given but not found.
        bool fellBack = false;

        bool operator==(const Resolved&) const = default;
    };

    // The display with the wanted id; else the main display, the one at origin (0, 0),
    // or the one with the smallest id, in that order.
    static std::optional<Resolved> resolve(std::optional<std::uint32_t> wanted,
                                           std::span<const MacDisplay> displays);
    // The resolved display's frame narrowed to `region`.
    static std::optional<MapRect> rect(std::optional<std::uint32_t> wanted, std::span<const MacDisplay> among,
                                       const UnitRegion& region);
};

}  // namespace tablet_mapping
