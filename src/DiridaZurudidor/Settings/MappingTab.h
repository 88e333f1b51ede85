#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DiridaZurudidorCore/DisplayArrangement.h"
#include "MorvitReceiver/ReceiverStatus.h"
#include "Platform/Displays/X11Displays.h"

namespace dirida_zurudidor::settings {

using dirida_zurudidor_core::DisplayArrangement;
using Mapping = morvit_receiver::ReceiverStatus::Mapping;

// One row of the mapping page: title, optional caption and value, and its hint.
struct MappingRow {
    std::string title;
    std::optional<std::string> caption;
    std::optional<std::string> value;
    std::string hint;
    bool operator==(const MappingRow&) const = default;
};

// The dashed outline of where the pen lands in screen mode, already 5 points
// inside the mapped area.
struct MappingOutline {
    DisplayArrangement::Rect rect;
    // Drawn dim, with a grey label, while no iPad is connected.
    bool dim = false;
    bool operator==(const MappingOutline&) const = default;
};

// What the Mapping page shows of the displays and the mapping the iPad chose.
// "No mapping" means no iPad is connected.
struct MappingTab {
    MappingTab() = delete;

    static constexpr double previewHeight = 236;
    static constexpr double inset = 36;
    static constexpr double outlineInset = 5;
    static constexpr std::string_view chip = "Set on your iPad › Mapping";
    static constexpr std::string_view pictureLabel = "Display arrangement";

    // The displays as the picture wants them: y growing upwards, the first
    // (the main one, which the display layer puts first) marked main. A name
    // missing from names becomes "Display " and the position from 1.
    static std::vector<DisplayArrangement::Display> readScreens(
        std::span<const platform::displays::X11Display> displays,
        const std::map<std::uint32_t, std::string>& names);
    // The X server's displays (nullptr takes $DISPLAY) with their names, as
    // readScreens gives them: what the page draws. None when no server answers.
    static std::vector<DisplayArrangement::Display> currentScreens(const char* displayName = nullptr);

    // "One display; the iPad maps to ..." or "2 displays; the iPad maps to ...",
    // counting every listed display.
    static std::string accessibilityValue(std::size_t displayCount, const std::optional<Mapping>& mapping);
    // Mode, Speed (mouse mode only) and Keep shape.
    static std::vector<MappingRow> rows(const std::optional<Mapping>& mapping);
    static std::string footnote(const std::optional<Mapping>& mapping);
    // The name; the main display's ends " · pointer moves from where it is" in mouse mode.
    static std::string tileLabel(const DisplayArrangement::Placed& display,
                                 const std::optional<Mapping>& mapping);
    // None in mouse mode or with nothing placed.
    static std::optional<MappingOutline> outline(std::span<const DisplayArrangement::Placed> placed,
                                                 const std::optional<Mapping>& mapping);
};

}  // namespace dirida_zurudidor::settings
