/*
 * Works on lists of displays: it finds the rectangle that spans them and picks one by id with a
 * fixed order of fall-backs. Both paths first cut the list through the same helper, so they look
 * at the same leading entries. The choice can then be narrowed to a region of the chosen display's
 * frame.
 */
#include "TabletMapping/MacDisplay.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tablet_mapping {

namespace {

// The cap also bounds the duplicate search in resolve, which compares each entry with those
// already kept.
std::span<const MacDisplay> considered(std::span<const MacDisplay> displays) {
    return displays.first(std::min(displays.size(), DisplayChoice::maxDisplays));
}

// Like std::min/max, but a NaN on either side gives NaN, so a broken frame spoils the
// union whatever its position in the list.
double lesser(double a, double b) {
    return std::isnan(a) || std::isnan(b) ? std::nan("") : std::min(a, b);
}
double greater(double a, double b) {
    return std::isnan(a) || std::isnan(b) ? std::nan("") : std::max(a, b);
}

}  // namespace

std::optional<MapRect> MacDisplay::unionRect(std::span<const MacDisplay> displays) {
    const std::span<const MacDisplay> list = considered(displays);
    if (list.empty()) {
        return std::nullopt;
    }
    // Starting from the first display, not from zero, keeps the origin out of the union when no
    // display covers it.
    double minX = list.front().frame.x;
    double minY = list.front().frame.y;
    double maxX = list.front().frame.x + list.front().frame.width;
    double maxY = list.front().frame.y + list.front().frame.height;
    for (const MacDisplay& display : list.subspan(1)) {
        minX = lesser(minX, display.frame.x);
        minY = lesser(minY, display.frame.y);
        maxX = greater(maxX, display.frame.x + display.frame.width);
        maxY = greater(maxY, display.frame.y + display.frame.height);
    }
    // Displays at x 0 with width 1440 and at x -1920 with width 1920 give minX -1920, maxX 1440
    // and a width of 3360.
    const double width = maxX - minX;
    const double height = maxY - minY;
    // A NaN from any considered frame has been carried this far and is refused here, as is a span
    // that overflowed to infinity.
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(width) || !std::isfinite(height) ||
        width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return MapRect{minX, minY, width, height};
}

std::optional<DisplayChoice::Resolved> DisplayChoice::resolve(std::optional<std::uint32_t> wanted,
                                                              std::span<const MacDisplay> displays) {
    std::vector<const MacDisplay*> candidates;
    candidates.reserve(maxDisplays);
    // The first entry with an id wins and later ones are dropped entirely, so a repeated entry
    // marked as main has no effect. The pointers refer to the caller's list; Resolved holds a
    // copy.
    for (const MacDisplay& display : considered(displays)) {
        const bool seen = std::any_of(candidates.begin(), candidates.end(),
                                      [&](const MacDisplay* earlier) { return earlier->id == display.id; });
        if (!seen) {
            candidates.push_back(&display);
        }
    }

    // An id that appears only beyond the cap counts as not found.
    if (wanted) {
        for (const MacDisplay* candidate : candidates) {
            if (candidate->id == *wanted) {
                return Resolved{*candidate, false};
            }
        }
    }
    // Also guards the min_element result below, which is dereferenced and needs at least one
    // candidate.
    if (candidates.empty()) {
        return std::nullopt;
    }

    // A wanted display that was found has already been returned, so reaching this line with a
    // wanted id means it was missing.
    const bool fellBack = wanted.has_value();
    // Each fall-back takes its own pass over the list, so a main display late in the list still
    // beats an earlier one at the origin.
    for (const MacDisplay* candidate : candidates) {
        if (candidate->isMain) {
            return Resolved{*candidate, fellBack};
        }
    }
    for (const MacDisplay* candidate : candidates) {
        if (candidate->frame.x == 0 && candidate->frame.y == 0) {
            return Resolved{*candidate, fellBack};
        }
    }
    // min_element keeps the earlier of equal ids.
    const MacDisplay* smallest =
        *std::min_element(candidates.begin(), candidates.end(),
                          [](const MacDisplay* a, const MacDisplay* b) { return a->id < b->id; });
    return Resolved{*smallest, fellBack};
}

std::optional<MapRect> DisplayChoice::rect(std::optional<std::uint32_t> wanted,
                                           std::span<const MacDisplay> among, const UnitRegion& region) {
    const std::optional<Resolved> resolved = resolve(wanted, among);
    if (!resolved) {
        return std::nullopt;
    }
    // The fellBack flag is dropped here; a caller that must know about a substituted display needs
    // resolve.
    return resolved->display.frame.subrect(region);
}

}  // namespace tablet_mapping
