/*
 * Works out the picture of the displays and the words for the part the pen covers. Placing takes
 * the union of the usable frames, scales it evenly into the space inside the margins, centres it
 * and turns the y axis over. The covered rectangle stays in display coordinates, cut from the main
 * display or from the union of them all. No state is kept between calls; each result comes from
 * the arguments alone.
 */
#include "DiridaZurudidorCore/DisplayArrangement.h"

#include <algorithm>
#include <cmath>

namespace dirida_zurudidor_core {

namespace {

using Rect = DisplayArrangement::Rect;

Rect unite(const Rect& a, const Rect& b) {
    const double minX = std::min(a.x, b.x);
    const double minY = std::min(a.y, b.y);
    const double maxX = std::max(a.x + a.width, b.x + b.width);
    const double maxY = std::max(a.y + a.height, b.y + b.height);
    return {minX, minY, maxX - minX, maxY - minY};
}

bool usable(const Rect& frame) {
    return std::isfinite(frame.x) && std::isfinite(frame.y) && std::isfinite(frame.width) &&
           std::isfinite(frame.height) && frame.width > 0 && frame.height > 0;
}

}  // namespace

std::vector<DisplayArrangement::Placed> DisplayArrangement::place(std::span<const Display> displays,
                                                                  double width, double height,
                                                                  double margin) {
    std::vector<const Display*> kept;
    for (const Display& display : displays) {
        // Unusable frames are dropped before the limit is checked, so they take none of the 16
        // places. The pointers in kept refer to the caller's span and are used only within this
        // call.
        if (usable(display.frame) && kept.size() < maxDisplays) {
            kept.push_back(&display);
        }
    }
    const double availableWidth = width - 2 * margin;
    const double availableHeight = height - 2 * margin;
    if (kept.empty() || !std::isfinite(availableWidth) || !std::isfinite(availableHeight) ||
        availableWidth <= 0 || availableHeight <= 0) {
        return {};
    }
    // The union grows from a real frame; starting from an empty rectangle would pull the origin
    // into the picture even when no display is near it.
    Rect all = kept.front()->frame;
    for (const Display* display : kept) {
        all = unite(all, display->frame);
    }
    // The smaller ratio lets both directions fit and keeps the proportions. With 3200 by 1080 in a
    // space of 320 by 180 the ratios are 0.1 and 0.167, so 0.1 is used and the spare height is
    // halved above and below.
    const double scale = std::min(availableHeight / all.height, availableWidth / all.width);
    const double left = margin + (availableWidth - all.width * scale) * 0.5;
    const double top = margin + (availableHeight - all.height * scale) * 0.5;
    std::vector<Placed> placed;
    for (const Display* display : kept) {
        const Rect& frame = display->frame;
        placed.push_back({display->name,
                          {left + scale * (frame.x - all.x),
                           top + scale * ((all.y + all.height) - (frame.y + frame.height)),
                           scale * frame.width, scale * frame.height},
                          display->isMain});
    }
    return placed;
}

std::optional<DisplayArrangement::Rect> DisplayArrangement::bounds(std::span<const Display> displays,
                                                                   bool allDisplays,
                                                                   const tablet_mapping::UnitRegion& region) {
    if (displays.empty()) {
        return std::nullopt;
    }
    // The first display stands in when none is marked as main.
    Rect base = displays.front().frame;
    if (allDisplays) {
        for (const Display& display : displays) {
            base = unite(base, display.frame);
        }
    } else if (const auto main = std::ranges::find_if(displays, &Display::isMain); main != displays.end()) {
        base = main->frame;
    }
    // The region holds fractions of the base: x 0.5 and width 0.5 on a display 1920 wide at x 0
    // give x 960 and width 960.
    return Rect{base.x + region.x * base.width, base.y + region.y * base.height, region.width * base.width,
                region.height * base.height};
}

std::string DisplayArrangement::areaText(
    const std::optional<morvit_receiver::ReceiverStatus::Mapping>& mapping) {
    if (!mapping) {
        return "the whole main display";
    }
    const std::string displays = mapping->allDisplays ? "all displays" : "the main display";
    switch (mapping->area) {
        case tablet_mapping::MapArea::whole:
            return mapping->allDisplays ? "all displays" : "the whole main display";
        case tablet_mapping::MapArea::centreHalf:
            return "the center of " + displays;
        case tablet_mapping::MapArea::leftHalf:
            return "the left half of " + displays;
        case tablet_mapping::MapArea::rightHalf:
            return "the right half of " + displays;
    }
    // Reached only by a value that none of the cases names; it gets the same words as no mapping.
    return "the whole main display";
}

tablet_mapping::UnitRegion DisplayArrangement::unitRegion(
    const std::optional<morvit_receiver::ReceiverStatus::Mapping>& mapping) {
    return mapping ? tablet_mapping::unitRegion(mapping->area) : tablet_mapping::UnitRegion::whole;
}

}  // namespace dirida_zurudidor_core
