/*
 * Describes the display arrangement and the iPad's mapping for the Mapping page. Displays pass
 * from the X server through readScreens into a picture space where y grows upwards; once they have
 * been placed, outline works on the placed rectangles to mark where the pen lands. The texts come
 * from the optional mapping alone, and a missing one means no iPad is connected. No state is kept,
 * so the page has to ask again when displays or mapping change.
 */
#include "DiridaZurudidor/Settings/MappingTab.h"

#include <algorithm>

#include "DiridaZurudidorCore/CompanionStatus.h"

namespace dirida_zurudidor::settings {

namespace {

using tablet_mapping::MappingMode;

// False without a mapping, so callers treat "no iPad" like screen mode and must test for it
// themselves where it matters.
bool isMouse(const std::optional<Mapping>& mapping) {
    return mapping && mapping->mode == MappingMode::mouse;
}

constexpr std::string_view setOnIPad = "Set on the iPad";

}  // namespace

std::vector<DisplayArrangement::Display> MappingTab::readScreens(
    std::span<const platform::displays::X11Display> displays,
    const std::map<std::uint32_t, std::string>& names) {
    std::vector<DisplayArrangement::Display> screens;
    screens.reserve(displays.size());
    for (const auto& display : displays) {
        const auto named = names.find(display.id);
        // An empty name counts as missing. One screen is added per display, so size() + 1 is the
        // position from 1: an unnamed third display becomes "Display 3".
        std::string name = named != names.end() && !named->second.empty()
                               ? named->second
                               : "Display " + std::to_string(screens.size() + 1);
        // X grows y downwards from the top of the screen; flipping the sign keeps
        // the highest display highest.
        const double top = display.y;
        // Held as double so that the sum and the sign change below aren't done in integers.
        const double height = display.height;
        // With y upwards the origin is the lower edge, hence the height in the sum. A display at y
        // 0, 1080 high, gets -1080; one right below it gets -2160 and so stays lower. The last
        // member is true just for the first display, as the list is still empty then.
        screens.push_back(
            {std::move(name),
             {static_cast<double>(display.x), -(top + height), static_cast<double>(display.width), height},
             screens.empty()});
    }
    return screens;
}

std::vector<DisplayArrangement::Display> MappingTab::currentScreens(const char* displayName) {
    const auto list = platform::displays::activeDisplays(displayName);
    if (!list) {
        return {};
    }
    // The names are looked up for this same list, so their ids match the displays being read.
    return readScreens(list->displays, platform::displays::displayNames(*list, displayName));
}

std::string MappingTab::accessibilityValue(std::size_t displayCount, const std::optional<Mapping>& mapping) {
    const std::string area = DisplayArrangement::areaText(mapping);
    if (displayCount == 1) {
        return "One display; the iPad maps to " + area;
    }
    // Zero takes this branch too and reads "0 displays".
    return std::to_string(displayCount) + " displays; the iPad maps to " + area;
}

std::vector<MappingRow> MappingTab::rows(const std::optional<Mapping>& mapping) {
    std::vector<MappingRow> rows;
    MappingRow mode{"Mode", std::nullopt, std::nullopt, std::string(setOnIPad)};
    MappingRow shape{"Keep shape", std::nullopt, std::nullopt,
                     "A circle drawn on the iPad stays a circle. Set on the iPad"};
    // Without an iPad the two rows stay, with captions in place of values, and Speed is left out.
    if (!mapping) {
        mode.caption = "No iPad yet";
        shape.caption = "Shows once an iPad connects";
        rows.push_back(std::move(mode));
        rows.push_back(std::move(shape));
        return rows;
    }
    // This changes the caption alone; the value below still shows the mode in the mapping.
    if (mapping->waitingForLift) {
        mode.caption = "Switches when you lift the Pencil";
    }
    const bool mouse = mapping->mode == MappingMode::mouse;
    mode.value = mouse ? "Mouse" : "Screen";
    // The row is moved away here, so any change to mode has to come before this line.
    rows.push_back(std::move(mode));
    if (mouse) {
        rows.push_back({"Speed", std::nullopt,
                        dirida_zurudidor_core::CompanionStatus::speedText(mapping->gain),
                        std::string(setOnIPad)});
        // Mouse mode is tested first, so the stretching caption doesn't appear there, while On or
        // Off is still shown as the value.
        shape.caption = "Screen mapping only";
    } else if (!mapping->aspectCorrect) {
        shape.caption = "Off: the iPad stretches over the area";
    }
    shape.value = mapping->aspectCorrect ? "On" : "Off";
    rows.push_back(std::move(shape));
    return rows;
}

std::string MappingTab::footnote(const std::optional<Mapping>& mapping) {
    if (!mapping) {
        return "No iPad is connected. When one is, the Pencil maps to your main display (outlined). You "
               "choose the "
               "mapping on the iPad.";
    }
    // Mouse mode covers no fixed area, so it has to leave before the area text below.
    if (mapping->mode == MappingMode::mouse) {
        return "Mouse mode: the Pencil moves the pointer from wherever it is, on any display. You set the "
               "speed on "
               "the iPad.";
    }
    return "The iPad covers " + DisplayArrangement::areaText(mapping) + " (outlined)" +
           (mapping->aspectCorrect ? ", keeping its shape" : ", stretched") +
           ". You choose the area and displays on the iPad, in Mapping.";
}

std::string MappingTab::tileLabel(const DisplayArrangement::Placed& display,
                                  const std::optional<Mapping>& mapping) {
    // The note goes on the main display alone, so it isn't repeated on every tile.
    if (display.isMain && isMouse(mapping)) {
        return display.name + " · pointer moves from where it is";
    }
    return display.name;
}

std::optional<MappingOutline> MappingTab::outline(std::span<const DisplayArrangement::Placed> placed,
                                                  const std::optional<Mapping>& mapping) {
    // A missing mapping passes this check on purpose and ends as the dim outline.
    if (isMouse(mapping)) {
        return std::nullopt;
    }
    // The arrangement's bounds rule, over the picture's rectangles.
    std::vector<DisplayArrangement::Display> pictured;
    pictured.reserve(placed.size());
    for (const auto& display : placed) {
        // Takes the rectangle as placed in the picture, not the display's own coordinates, so the
        // result can be drawn straight over the tiles.
        pictured.push_back({display.name, display.rect, display.isMain});
    }
    const auto area = DisplayArrangement::bounds(pictured, mapping && mapping->allDisplays,
                                                 DisplayArrangement::unitRegion(mapping));
    if (!area) {
        return std::nullopt;
    }
    // Both sides lose the inset: x 10 and width 200 become 15 and 190. An area narrower than 10
    // gets width 0 instead of a negative one.
    return MappingOutline{
        {area->x + outlineInset, area->y + outlineInset, std::max(0.0, area->width - 2 * outlineInset),
         std::max(0.0, area->height - 2 * outlineInset)},
        !mapping};
}

}  // namespace dirida_zurudidor::settings
